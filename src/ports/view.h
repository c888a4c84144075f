#pragma once

#include <string>

namespace velkor {

// What the handlers show in the window. Texts are UTF-8 and shown as plain text.
class View {
public:
    virtual ~View() = default;

    virtual void setTitle(const std::string& text) = 0;
    virtual void setStatusText(const std::string& text) = 0;  // the status line
    virtual void setBatteryText(const std::string& text) = 0; // the battery label
    virtual void setBatteryLow(bool low) = 0;                 // the battery label's warning colour
    virtual void setSerialText(const std::string& text) = 0;  // the serial box
    virtual void setUpdateEnabled(bool enabled) = 0;          // the update button
    virtual void setProgressMaximum(int maximum) = 0;         // the progress bar
    virtual void setProgressPosition(int position) = 0;       // the progress bar
    virtual void appendLog(const std::string& text) = 0;      // the message log
    virtual void clearLog() = 0;                              // the message log
    virtual bool serviceChecked() const = 0;                  // the service check box
};

} // namespace velkor

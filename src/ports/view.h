#pragma once

#include <string>

namespace velkor {

// What the handlers show in the window. Texts are UTF-8 and shown as plain text.
class View {
public:
    virtual ~View() = default;

    virtual void setTitle(const std::string& text) = 0;
    virtual void setStatusText(const std::string& text) = 0;  // Label1
    virtual void setBatteryText(const std::string& text) = 0; // L3
    virtual void setBatteryLow(bool low) = 0;                 // L3 in the warning colour
    virtual void setSerialText(const std::string& text) = 0;  // E1
    virtual void setUpdateEnabled(bool enabled) = 0;          // B1
    virtual void setProgressMaximum(int maximum) = 0;         // Pr1
    virtual void setProgressPosition(int position) = 0;       // Pr1
    virtual void appendLog(const std::string& text) = 0;      // LB
    virtual void clearLog() = 0;                              // LB
    virtual bool serviceChecked() const = 0;                  // C5
};

} // namespace velkor

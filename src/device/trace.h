#pragma once

#include "device/hid.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velkor {

// A plain-text record of one session, one line per thing:
//   <microseconds> > <25 bytes in hex>   a report sent (set feature)
//   <microseconds> >! <bytes in hex>     a report the device refused to take
//   <microseconds> < <bytes in hex>      an answer received (get feature): the bytes that
//                                        came, 25 for a whole report, none for an empty one
//   <microseconds> <!                    a read that failed
//   <microseconds> log <text>            a line of the message log
//   <microseconds> box <text>            the text of a box shown
// Time stamps come from the monotonic clock. Texts are UTF-8 with backslash, CR and LF
// written as \\, \r and \n, so that every entry stays on its line. Written only from the
// thread that talks to the device. Texts reach the file at once; reports are flushed with the
// first one a tenth of a second after the last flush, and when the trace closes.
class Trace {
public:
    // Null, with `error` set, when the file cannot be made or is refused (openTraceFile).
    static std::unique_ptr<Trace> create(const std::string& path, std::string& error);
    explicit Trace(std::FILE* file);
    ~Trace();
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

    void sent(std::span<const std::uint8_t> report, bool taken);
    // `got`: how many bytes of `report` came (HidConnection::getFeature), nothing for a failed
    // read.
    void received(std::span<const std::uint8_t> report, std::optional<std::size_t> got);
    void log(std::string_view text);
    void box(std::string_view text);

private:
    void text(std::string_view kind, std::string_view text);
    void report(std::string_view direction, std::span<const std::uint8_t> bytes);

    std::FILE* file_;
    long long lastFlush_ = 0;
};

// The HID backend with every feature report of its connections written to a trace: the one
// place below the exchange that sees each report as it crosses the wire.
class TracingBackend final : public ForwardingBackend {
public:
    TracingBackend(HidBackend& inner, Trace& trace) : ForwardingBackend(inner), trace_(trace) {}

    std::unique_ptr<HidConnection> open(const std::string& path, OpenError& error) override;

private:
    Trace& trace_;
};

} // namespace velkor

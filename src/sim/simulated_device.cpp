#include "sim/simulated_device.h"

#include "protocol/memory.h"

#include <algorithm>
#include <thread>

namespace velkor::sim {

namespace {

constexpr std::uint8_t kOptionWriteBits = 0xE0;
constexpr std::uint8_t kOptionNoWriteBits = 0x00;
constexpr std::uint8_t kEraseDone = 0xFF;
constexpr std::size_t kMaxReadCells = 20; // answer bytes 1 to 20

// Vendor page, one 24-byte feature report without a report ID: 25 bytes with the ID byte.
const std::vector<std::uint8_t> kDescriptor = {
    0x06, 0x00, 0xFF, // usage page (vendor 0xFF00)
    0x09, 0x01,       // usage 1
    0xA1, 0x01,       // collection (application)
    0x09, 0x02,       //   usage 2
    0x15, 0x00,       //   logical minimum 0
    0x26, 0xFF, 0x00, //   logical maximum 255
    0x75, 0x08,       //   report size 8
    0x95, 0x18,       //   report count 24
    0xB1, 0x02,       //   feature (data, variable, absolute)
    0xC0,             // end collection
};

bool consume(int& count) {
    if (count > 0) {
        --count;
        return true;
    }
    return false;
}

} // namespace

SimulatedDevice::SimulatedDevice()
    : program_(kProgramMemorySize, 0xFF),
      cells_(kConfigCells, 0xFF), serial_{0x71, 0x10, 0x32, 0x54, 0x76, 0x98,
                                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
      version_{'F', '1', '.', '2', '5'} {}

int SimulatedDevice::featureReportLength() const {
    const std::lock_guard lock(mutex_);
    return pluggedIn_ ? faults_.featureLength : 0;
}

std::vector<std::uint8_t> SimulatedDevice::reportDescriptor() const {
    return kDescriptor;
}

// The wait is outside the lock, so the test side is never held up by a transfer.
void SimulatedDevice::takeTransferTime() {
    using Clock = std::chrono::steady_clock;
    Clock::time_point end;
    {
        const std::lock_guard lock(mutex_);
        if (transferTime_.count() <= 0) {
            return;
        }
        const Clock::time_point now = Clock::now();
        const auto framesSoFar = (now - frameOrigin_) / transferTime_;
        const Clock::time_point nextBoundary = frameOrigin_ + (framesSoFar + 1) * transferTime_;
        end = std::max(nextBoundary, lastFrameEnd_ + transferTime_);
        lastFrameEnd_ = end;
    }
    std::this_thread::sleep_until(end);
}

bool SimulatedDevice::armed(std::uint8_t command, std::size_t ordinal) const {
    return (faults_.onlyCommand == 0 || command == faults_.onlyCommand) &&
           ordinal > static_cast<std::size_t>(std::max(faults_.startAfter, 0));
}

bool SimulatedDevice::consumeIfArmed(int& count, std::uint8_t command, std::size_t ordinal) {
    return armed(command, ordinal) && consume(count);
}

bool SimulatedDevice::receive(std::span<const std::uint8_t> report) {
    takeTransferTime();
    std::function<void()> unplugged;
    bool taken = false;
    {
        const std::lock_guard lock(mutex_);
        CommandReport request{};
        std::copy_n(report.begin(), std::min(report.size(), kReportSize), request.begin());
        const std::uint8_t command = request[report::kStatus];
        if (pluggedIn_ && faults_.unplugBeforeCommand > 0 &&
            receivedCount_ + 1 == static_cast<std::size_t>(faults_.unplugBeforeCommand)) {
            pluggedIn_ = false;
            unplugged = onUnplug_;
        }
        taken = pluggedIn_ && !consumeIfArmed(faults_.failSends, command, matched_ + 1);
        if (taken) {
            take(request);
            if (faults_.unplugAfterCommands > 0 &&
                receivedCount_ == static_cast<std::size_t>(faults_.unplugAfterCommands)) {
                pluggedIn_ = false;
                unplugged = onUnplug_;
            }
        }
    }
    if (unplugged) {
        unplugged();
    }
    return taken;
}

void SimulatedDevice::take(const CommandReport& request) {
    if (faults_.onlyCommand == 0 || request[report::kStatus] == faults_.onlyCommand) {
        ++matched_;
    }
    ++receivedCount_;
    if (recording_) {
        received_.push_back(request);
    }
    execute(request);
}

bool SimulatedDevice::answer(std::span<std::uint8_t> report) {
    takeTransferTime();
    const std::lock_guard lock(mutex_);
    if (!pluggedIn_ || consumeIfArmed(faults_.failReads, lastCommand_, matched_)) {
        return false;
    }
    CommandReport out = answer_;
    if (consumeIfArmed(faults_.busyAnswers, lastCommand_, matched_)) {
        out[report::kStatus] = faults_.busyStatus;
    } else if (consumeIfArmed(faults_.commandCodeAnswers, lastCommand_, matched_)) {
        out[report::kStatus] = lastCommand_;
    }
    std::copy_n(out.begin(), std::min(report.size(), kReportSize), report.begin());
    return true;
}

void SimulatedDevice::execute(const CommandReport& request) {
    lastCommand_ = request[report::kStatus];
    answer_ = {};
    answer_[report::kStatus] = finishedStatus_[lastCommand_];
    const std::uint8_t p1 = request[report::kP1];
    const std::uint8_t p2 = request[report::kP2];
    const std::uint8_t p3 = request[report::kP3];
    const std::uint8_t p4 = request[report::kP4];
    const auto cellAddress = static_cast<std::uint16_t>((p2 << 8) | p3);
    switch (static_cast<Command>(lastCommand_)) {
    case Command::ReadSerial:
        std::copy(serial_.begin(), serial_.end(), answer_.begin() + 1);
        break;
    case Command::ReadOptionBytes:
        std::copy(leadingOptionBytes_.begin(), leadingOptionBytes_.end(),
                  answer_.begin() + report::kP1);
        answer_[report::kP4] = optionByte_;
        break;
    case Command::EraseFlash: {
        if (consumeIfArmed(faults_.failedErases, lastCommand_, matched_)) {
            answer_[report::kP1] = faults_.failedEraseAnswer[0];
            answer_[report::kP2] = faults_.failedEraseAnswer[1];
            break;
        }
        const std::size_t begin = std::min(std::size_t{p1} * kPageSize, kProgramMemorySize);
        const std::size_t end = std::min(begin + std::size_t{p2} * kPageSize, kProgramMemorySize);
        std::fill(program_.begin() + static_cast<std::ptrdiff_t>(begin),
                  program_.begin() + static_cast<std::ptrdiff_t>(end), 0xFF);
        answer_[report::kP1] = kEraseDone;
        answer_[report::kP2] = kEraseDone;
        break;
    }
    case Command::EraseChip:
        std::fill(program_.begin(), program_.end(), 0xFF);
        break;
    case Command::ReadBattery:
        answer_[report::kP1] = static_cast<std::uint8_t>(batteryRaw_ >> 8);
        answer_[report::kP2] = static_cast<std::uint8_t>(batteryRaw_ & 0xFFU);
        break;
    case Command::EepromWrite: {
        const bool underWay = cells_[kFirmwareValidFlag] == kUpdateUnderWay;
        for (std::size_t i = 0; i < std::min<std::size_t>(p4, report::kDataSize); ++i) {
            cells_[static_cast<std::uint16_t>(cellAddress + i)] = request[report::data(i)];
        }
        if (underWay && cells_[kFirmwareValidFlag] == kFirmwareComplete) {
            if (!imageVersion_.empty()) {
                version_ = imageVersion_;
            }
            if (faults_.dropCompleteMark) {
                cells_[kFirmwareValidFlag] = kUpdateUnderWay;
            }
        }
        std::copy_n(request.begin() + report::kData, report::kDataSize,
                    answer_.begin() + report::kData);
        break;
    }
    case Command::EepromRead:
        for (std::size_t i = 0; i < std::min<std::size_t>(p4, kMaxReadCells); ++i) {
            answer_[1 + i] = cells_[static_cast<std::uint16_t>(cellAddress + i)];
        }
        break;
    case Command::EraseOptionBits:
        optionByte_ = kOptionNoWriteBits;
        break;
    case Command::SetWriteBits:
        optionByte_ = kOptionWriteBits;
        break;
    case Command::ProgramChunk:
        programChunk(request);
        break;
    case Command::ReadVersion:
        std::copy(version_.begin(), version_.end(), answer_.begin() + 1);
        break;
    case Command::WriteNumber:
        break;
    }
    if (lastCommand_ == code(Command::EepromWrite) || lastCommand_ == code(Command::ProgramChunk)) {
        if (faults_.corruptEveryEcho ||
            consumeIfArmed(faults_.corruptEchoes, lastCommand_, matched_)) {
            answer_[report::data(std::min(faults_.echoByte, report::kDataSize - 1))] ^=
                faults_.echoMask;
        }
    }
}

// Flash programming only clears bits: a chunk written over unerased memory shows.
void SimulatedDevice::programChunk(const CommandReport& request) {
    const std::size_t address = (std::size_t{request[report::kP1]} << 16) |
                                (std::size_t{request[report::kP2]} << 8) | request[report::kP3];
    unsigned checksum = 0;
    for (std::size_t i = report::kP1; i <= report::kP4; ++i) {
        checksum += request[i];
    }
    for (std::size_t k = 0; k < report::kDataSize; ++k) {
        checksum += request[report::data(k)];
        if (address + k < kProgramMemorySize) {
            program_[address + k] &= request[report::data(k)];
        }
    }
    if (faults_.corruptEveryChecksum ||
        consumeIfArmed(faults_.corruptChecksums, lastCommand_, matched_)) {
        checksum ^= faults_.checksumMask;
    }
    answer_[report::kP1] = static_cast<std::uint8_t>(checksum & 0xFFU);
    answer_[report::kP2] = static_cast<std::uint8_t>((checksum >> 8) & 0xFFU);
    std::copy_n(request.begin() + report::kData, report::kDataSize,
                answer_.begin() + report::kData);
}

// Counting for onlyCommand and startAfter starts afresh with every new set of faults.
void SimulatedDevice::setFaults(const Faults& faults) {
    const std::lock_guard lock(mutex_);
    faults_ = faults;
    matched_ = 0;
}

void SimulatedDevice::setFinishedStatus(Command command, std::uint8_t status) {
    const std::lock_guard lock(mutex_);
    finishedStatus_[code(command)] = status;
}

std::vector<CommandReport> SimulatedDevice::received() const {
    const std::lock_guard lock(mutex_);
    return received_;
}

std::size_t SimulatedDevice::receivedCount() const {
    const std::lock_guard lock(mutex_);
    return receivedCount_;
}

std::vector<std::uint8_t> SimulatedDevice::programMemory(std::size_t begin, std::size_t end) const {
    const std::lock_guard lock(mutex_);
    end = std::min(end, kProgramMemorySize);
    begin = std::min(begin, end);
    return {program_.begin() + static_cast<std::ptrdiff_t>(begin),
            program_.begin() + static_cast<std::ptrdiff_t>(end)};
}

std::uint8_t SimulatedDevice::cell(std::uint16_t address) const {
    const std::lock_guard lock(mutex_);
    return cells_[address];
}

void SimulatedDevice::setCell(std::uint16_t address, std::uint8_t value) {
    const std::lock_guard lock(mutex_);
    cells_[address] = value;
}

void SimulatedDevice::setBatteryRaw(std::uint16_t raw) {
    const std::lock_guard lock(mutex_);
    batteryRaw_ = raw;
}

void SimulatedDevice::setSerial(const std::vector<std::uint8_t>& twelveBytes) {
    const std::lock_guard lock(mutex_);
    serial_.assign(12, 0);
    std::copy_n(twelveBytes.begin(), std::min<std::size_t>(twelveBytes.size(), 12),
                serial_.begin());
}

void SimulatedDevice::setVersion(const std::vector<std::uint8_t>& fiveBytes) {
    const std::lock_guard lock(mutex_);
    version_.assign(5, 0);
    std::copy_n(fiveBytes.begin(), std::min<std::size_t>(fiveBytes.size(), 5), version_.begin());
}

void SimulatedDevice::setImageVersion(const std::vector<std::uint8_t>& fiveBytes) {
    const std::lock_guard lock(mutex_);
    imageVersion_.assign(5, 0);
    std::copy_n(fiveBytes.begin(), std::min<std::size_t>(fiveBytes.size(), 5),
                imageVersion_.begin());
}

bool SimulatedDevice::hasImageVersion() const {
    const std::lock_guard lock(mutex_);
    return !imageVersion_.empty();
}

void SimulatedDevice::setWriteBits(bool set) {
    const std::lock_guard lock(mutex_);
    optionByte_ = set ? kOptionWriteBits : kOptionNoWriteBits;
}

void SimulatedDevice::setOptionByte(std::uint8_t value) {
    const std::lock_guard lock(mutex_);
    optionByte_ = value;
}

void SimulatedDevice::setLeadingOptionBytes(std::array<std::uint8_t, 3> values) {
    const std::lock_guard lock(mutex_);
    leadingOptionBytes_ = values;
}

bool SimulatedDevice::writeBitsSet() const {
    const std::lock_guard lock(mutex_);
    return optionByte_ == kOptionWriteBits;
}

bool SimulatedDevice::pluggedIn() const {
    const std::lock_guard lock(mutex_);
    return pluggedIn_;
}

void SimulatedDevice::setPluggedIn(bool plugged) {
    const std::lock_guard lock(mutex_);
    pluggedIn_ = plugged;
}

void SimulatedDevice::setTransferTime(std::chrono::microseconds duration) {
    const std::lock_guard lock(mutex_);
    transferTime_ = duration;
    frameOrigin_ = std::chrono::steady_clock::now();
    lastFrameEnd_ = frameOrigin_;
}

void SimulatedDevice::setRecording(bool on) {
    const std::lock_guard lock(mutex_);
    recording_ = on;
}

void SimulatedDevice::setUnplugHandler(std::function<void()> handler) {
    const std::lock_guard lock(mutex_);
    onUnplug_ = std::move(handler);
}

} // namespace velkor::sim

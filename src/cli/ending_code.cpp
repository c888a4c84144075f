#include "cli/ending_code.h"

#include "protocol/identity.h"

namespace velkor::cli {

namespace {

const std::string kSuccessLine(update_text::kCompleted);
const std::string kEraseFailedLine(update_text::kEraseFailed);
const std::string kWriteBitsLine(update_text::kWriteBitsNotSet);
const std::string kRemovedLine = removedLine(kModel17Text);

std::string chunkText(const FailedChunk& failed) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string address;
    for (int shift = 16; shift >= 0; shift -= 4) {
        address += kDigits[(failed.address >> shift) & 0xF];
    }
    return "Блок " + std::to_string(failed.chunk) + " (адрес 0x" + address +
           ") не подтверждён устройством";
}

// After an update that did not complete, a device whose under-way mark was not confirmed
// may still hold the complete mark of the firmware before.
std::string withMarkWarning(std::string message, const UpdateOutcome& outcome) {
    if (outcome.markMissing) {
        message += "; метка обновления не подтверждена: устройство может считать прошивку "
                   "полной, повторите обновление";
    }
    return message;
}

} // namespace

ExitCode endingCode(UpdateEnding ending) {
    switch (ending) {
    case UpdateEnding::Completed:
        return ExitCode::Success;
    case UpdateEnding::WriteBitsNotSet:
    case UpdateEnding::EraseFailed:
        return ExitCode::StartFailed;
    // Told as the removal only once the device has gone from the system.
    case UpdateEnding::NoDevice:
    case UpdateEnding::ChunkFailed:
    case UpdateEnding::AnotherDevice:
    case UpdateEnding::MarkFailed:
        return ExitCode::WriteFailed;
    case UpdateEnding::Stopped:
    case UpdateEnding::Closed:
        return ExitCode::Interrupted;
    case UpdateEnding::NotRecorded:
        return ExitCode::JournalFailed;
    case UpdateEnding::Removed:
        return ExitCode::Removed;
    case UpdateEnding::None:
    case UpdateEnding::NoResult:
        break;
    }
    return ExitCode::NoAnswer;
}

bool worthRetrying(UpdateEnding ending) {
    switch (ending) {
    case UpdateEnding::EraseFailed:
    case UpdateEnding::ChunkFailed:
    case UpdateEnding::MarkFailed:
        return true;
    case UpdateEnding::None:
    case UpdateEnding::WriteBitsNotSet:
    case UpdateEnding::NoDevice:
    case UpdateEnding::AnotherDevice:
    case UpdateEnding::Completed:
    case UpdateEnding::Stopped:
    case UpdateEnding::NotRecorded:
    case UpdateEnding::Removed:
    case UpdateEnding::Closed:
    case UpdateEnding::NoResult:
        break;
    }
    return false;
}

std::optional<UpdateEnding> endingNamed(std::string_view name) {
    for (const UpdateEnding ending : kAllUpdateEndings) {
        if (endingName(ending) == name) {
            return ending;
        }
    }
    return std::nullopt;
}

std::string retryText(int attempt, int attempts) {
    return "Повтор обновления: попытка " + std::to_string(attempt) + " из " +
           std::to_string(attempts);
}

std::string endingText(UpdateEnding ending, const UpdateOutcome& outcome) {
    switch (ending) {
    case UpdateEnding::Completed:
        return kSuccessLine;
    case UpdateEnding::WriteBitsNotSet:
        return withMarkWarning(kWriteBitsLine, outcome);
    case UpdateEnding::EraseFailed:
        return withMarkWarning(kEraseFailedLine, outcome);
    case UpdateEnding::NoDevice:
    case UpdateEnding::Removed:
        return withMarkWarning(kRemovedLine, outcome);
    case UpdateEnding::ChunkFailed:
        return withMarkWarning(outcome.failedChunk ? chunkText(*outcome.failedChunk)
                                                   : "Блок не подтверждён устройством",
                               outcome);
    case UpdateEnding::AnotherDevice:
        return withMarkWarning("Обновление остановлено: запрос ушёл бы к другому устройству",
                               outcome);
    case UpdateEnding::MarkFailed:
        return "Образ записан, но устройство не подтвердило метку полной прошивки: повторите "
               "обновление";
    case UpdateEnding::Stopped:
        return std::string(update_text::kStopped);
    // The command tells the journal's failure in words of its own.
    case UpdateEnding::NotRecorded:
    case UpdateEnding::None:
    case UpdateEnding::Closed:
    case UpdateEnding::NoResult:
        break;
    }
    return {};
}

} // namespace velkor::cli

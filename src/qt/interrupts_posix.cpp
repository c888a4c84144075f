#include "qt/interrupts.h"

#include <QObject>
#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace velkor {

namespace {

constexpr std::array kSignals{SIGINT, SIGTERM, SIGHUP};

// The handler may only write: the loop's thread reads the pipe and does the rest.
int wakeWrite = -1;

extern "C" void onSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeWrite, &byte, 1);
    errno = saved;
}

// The pipe and the dispositions before, given back when the owner goes.
class Watch final : public QObject {
public:
    Watch(QObject* owner, std::function<void(const Interrupt&)> onInterrupt)
        : QObject(owner), onInterrupt_(std::move(onInterrupt)) {
        if (::pipe2(fds_.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
            return;
        }
        wakeWrite = fds_[1];
        notifier_ = std::make_unique<QSocketNotifier>(fds_[0], QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { drain(); });
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (std::size_t i = 0; i < kSignals.size(); ++i) {
            sigaction(kSignals[i], &action, &before_[i]);
        }
    }

    ~Watch() override {
        if (fds_[0] < 0) {
            return;
        }
        for (std::size_t i = 0; i < kSignals.size(); ++i) {
            sigaction(kSignals[i], &before_[i], nullptr);
        }
        notifier_.reset();
        wakeWrite = -1;
        ::close(fds_[0]);
        ::close(fds_[1]);
    }

    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

private:
    void drain() {
        char bytes[16];
        for (ssize_t got; (got = ::read(fds_[0], bytes, sizeof bytes)) > 0;) {
            for (ssize_t i = 0; i < got; ++i) {
                onInterrupt_(Interrupt{.count = ++count_});
            }
        }
    }

    std::function<void(const Interrupt&)> onInterrupt_;
    std::array<int, 2> fds_{-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
    std::array<struct sigaction, kSignals.size()> before_{};
    int count_ = 0;
};

} // namespace

void watchInterrupts(QObject* owner, std::function<void(const Interrupt&)> onInterrupt) {
    new Watch(owner, std::move(onInterrupt));
}

void keepRunningOnBrokenPipes() {
    std::signal(SIGPIPE, SIG_IGN);
}

} // namespace velkor

#include "cli/interrupt.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QProcess>

#include <windows.h>

#include <thread>

namespace velkor::cli {

// A console of its own, hidden, in a process group of its own: the user's console sends the
// child neither Ctrl+C, nor Ctrl+Break, nor its closing. The child speaks through its pipes.
void keepInterruptsFromChild(QProcess& process) {
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* arguments) {
        arguments->flags |= CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW;
    });
}

// An anonymous pipe cannot be waited on in the event loop: a thread reads it and posts each
// line. It blocks in ReadFile until the input ends and is left to the process's end.
void watchParentStops(QObject* owner, std::function<void()> onStop) {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE) {
        return;
    }
    QPointer<QObject> target(owner);
    std::thread([input, target, onStop = std::move(onStop)] {
        char bytes[64];
        DWORD got = 0;
        while (ReadFile(input, bytes, sizeof bytes, &got, nullptr) && got > 0) {
            for (DWORD i = 0; i < got; ++i) {
                if (bytes[i] == '\n' && target) {
                    QMetaObject::invokeMethod(target.data(), onStop, Qt::QueuedConnection);
                }
            }
        }
    }).detach();
}

} // namespace velkor::cli

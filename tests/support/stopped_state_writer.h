#pragma once
// The end of a run whose stored state is stopped, as a kill would stop it,
// while its files take their names: a process of its own writes the files
// as the state of a run, hands them to the run's end and ends itself at the
// call of the commit the test picks.

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <functional>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "framework/replaced_file.h"
#include "support/test_support.h"

namespace testsupport {

// The files as (final name, content), and where the writer stops: at the
// first call of the commit that stop() picks.  prepare (when given) runs in
// the writer's process first.
inline pid_t startStoredStateWriter(const std::vector<std::pair<std::filesystem::path, std::string>>& files,
                                    std::function<bool(const storedstate::CommitCall&)> stop,
                                    const std::function<void()>& prepare = {}) {
    const pid_t writer = ::fork();
    if (writer != 0) return writer;
    if (prepare) prepare();
    RunOutputs::begin();
    RunOutputs::setStoredStateRenameSeam([stop](const storedstate::CommitCall& call) {
        if (stop(call)) ::_exit(9);
    });
    for (const auto& [name, content] : files) {
        const RunOutputs::StoredStateFiles state;
        ReplacedFile file(name.string());
        writeFile(file.writeName(), content);
        if (file.holdOrCommit() != 0) ::_exit(1);
    }
    RunOutputs::commitAll();
    ::_exit(2);
}

// Waits for a writer started above; its process id, or -1 when it did not
// stop where it was to.
inline pid_t stoppedWriter(pid_t writer) {
    int status = 0;
    if (writer < 0 || ::waitpid(writer, &status, 0) != writer || !WIFEXITED(status) || WEXITSTATUS(status) != 9)
        return -1;
    return writer;
}

// Stops the writer when stopAfter files have taken their names (before the
// next one does, or before the lists go).
inline pid_t writeStoredStateStoppedAfter(const std::vector<std::pair<std::filesystem::path, std::string>>& files,
                                          std::size_t stopAfter) {
    using Kind = storedstate::CommitCall::Kind;
    return stoppedWriter(startStoredStateWriter(files, [stopAfter](const storedstate::CommitCall& call) {
        return call.named == stopAfter && (call.kind == Kind::fileName || call.kind == Kind::listRemoval);
    }));
}

}  // namespace testsupport

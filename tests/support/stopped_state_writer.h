#pragma once
// The end of a run whose stored state is stopped, as a kill would stop it,
// while its files take their names: a process of its own writes the files
// as the state of a run, hands them to the run's end and ends itself when
// stopAfter of them have taken their names (the set's list still standing).

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "framework/replaced_file.h"
#include "support/test_support.h"

namespace testsupport {

// The files as (final name, content).  Returns the writer's process id, or
// -1 when it did not stop where it was to.
inline pid_t writeStoredStateStoppedAfter(const std::vector<std::pair<std::filesystem::path, std::string>>& files,
                                          std::size_t stopAfter) {
    const pid_t writer = ::fork();
    if (writer < 0) return -1;
    if (writer == 0) {
        RunOutputs::begin();
        RunOutputs::setStoredStateRenameSeam([stopAfter](std::size_t taken) {
            if (taken == stopAfter) ::_exit(9);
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
    int status = 0;
    if (::waitpid(writer, &status, 0) != writer || !WIFEXITED(status) || WEXITSTATUS(status) != 9) return -1;
    return writer;
}

}  // namespace testsupport

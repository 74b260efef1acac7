// EndProgram and the release of the globals, with the platform's two steps
// under EndProgram played by this file. Each round runs in a child process of
// its own, since a program ends only once.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "frame/program.h"

namespace {
std::atomic<int> exitRoutineRuns{0};
std::atomic<int> blocked{0};
int reportPipe = -1;

void CountingExitRoutine()
{
    ++exitRoutineRuns;
    ExitRoutine();
}
}  // namespace

void WaitForever()
{
    ++blocked;
    for (;;)
        pause();
}

void EndProcess(int exitCode)
{
    const char report[2] = {static_cast<char>('0' + exitRoutineRuns.load()),
                            static_cast<char>('0' + exitCode)};
    if (write(reportPipe, report, 2) != 2)
        _exit(99);
    _exit(exitCode);
}

namespace {

// Runs body in a child; returns what EndProcess reported ("" if nothing)
// and the child's exit status.
std::pair<std::string, int> InChild(void (*body)())
{
    int fds[2];
    if (pipe(fds) != 0)
        return {"pipe failed", -1};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        reportPipe = fds[1];
        alarm(10);
        body();
        _exit(98);  // EndProgram returned
    }
    close(fds[1]);
    std::string report;
    char buffer[16];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        report.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return {report, WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status)};
}

}  // namespace

TEST(EndProgram, RunsTheExitRoutineOnceAndEndsWithTheCode)
{
    const auto [report, status] = InChild([] {
        RegisterExitRoutine(CountingExitRoutine);
        EndProgram(0);
    });
    EXPECT_EQ(report, "10");
    EXPECT_EQ(status, 0);
}

TEST(EndProgram, WithoutARegisteredRoutineStillEnds)
{
    const auto [report, status] = InChild([] { EndProgram(0); });
    EXPECT_EQ(report, "00");
    EXPECT_EQ(status, 0);
}

TEST(EndProgram, ASecondCallerNeitherReturnsNorRunsTheRoutineAgain)
{
    // From inside the exit routine, as a handler running at the end would.
    const auto [report, status] = InChild([] {
        RegisterExitRoutine([] {
            ++exitRoutineRuns;
            std::thread([] { EndProgram(0); }).detach();
            while (blocked.load() == 0)
                std::this_thread::yield();
        });
        EndProgram(0);
    });
    EXPECT_EQ(report, "10");
    EXPECT_EQ(status, 0);
}

// Both threads end the program at once, while the worker takes and reads its
// copies of the globals: the routine runs once, and the worker never sees a
// half-released text.
TEST(EndProgram, BothThreadsAtOnceManyRounds)
{
    // Fewer under ThreadSanitizer, where each round's process costs a second.
    const char* asked = std::getenv("END_TEST_ROUNDS");
    const int rounds = asked ? std::atoi(asked) : 300;
    for (int round = 0; round < rounds; ++round) {
        const auto [report, status] = InChild([] {
            ExeFileName = "Update.exe";
            SettingsFilePath = "D:\\Tools\\Update.ini";
            InstallDir = "D:\\App";
            RegisterExitRoutine(CountingExitRoutine);
            std::atomic<bool> go{false};
            std::thread worker([&] {
                while (!go.load())
                    ;
                const WorkerTexts texts = CopyGlobalsForWorker();
                if (texts.installDir != "D:\\App" || texts.exeFileName != "Update.exe")
                    _exit(97);
                EndProgram(0);
            });
            go = true;
            EndProgram(0);
        });
        ASSERT_EQ(report, "10") << "round " << round;
        ASSERT_EQ(status, 0) << "round " << round;
    }
}

TEST(Globals, AWorkerThatComesAfterTheReleaseWaitsForTheEnd)
{
    const auto [report, status] = InChild([] {
        InstallDir = "D:\\App";
        ExitRoutine();
        if (!InstallDir.empty())
            _exit(96);
        std::thread([] {
            CopyGlobalsForWorker();
            _exit(95);  // must not get here
        }).detach();
        while (blocked.load() == 0)
            std::this_thread::yield();
        EndProcess(0);
    });
    EXPECT_EQ(report, "00");
    EXPECT_EQ(status, 0);
}

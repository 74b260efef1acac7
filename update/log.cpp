#include "log.h"

#include "safety.h"

#include "../frame/cp936.h"

const size_t LogLimitBytes = 256 * 1024;

// The worker writes, and a confirmed close on the main thread does too.
static ProgramLock logLock;
static Text logFile;

static bool IsOwnLog(const std::string& bytes)
{
    return bytes.empty() || bytes.compare(0, sizeof LOG_RUN_START - 1, LOG_RUN_START) == 0;
}

// The runs that began in the newer half, so that the file still starts
// with a run. CR LF lie below the trail range: a byte search finds whole
// line ends.
static std::string NewestRuns(const std::string& bytes)
{
    const size_t cut = bytes.find("\r\n" LOG_RUN_START, bytes.size() / 2);
    return cut == std::string::npos ? std::string() : bytes.substr(cut + 2);
}

void OpenLog(const Text& path)
{
    LockHeld hold(logLock);
    logFile.clear();
    if (!IsAbsolutePath(path) || !IsWholeText936(path))
        return;
    std::string bytes;
    if (!ReadLogFile(path, bytes) || !IsOwnLog(bytes))
        return;
    if (bytes.size() > LogLimitBytes && !ReplaceLogFile(path, NewestRuns(bytes)))
        return;
    logFile = path;
}

static void Append(const Text& line)
{
    if (logFile.empty())
        return;
    // A value that holds a line end must not start a line of its own.
    Text one = line;
    for (char& c : one)
        if (c == '\r' || c == '\n')
            c = ' ';
    AppendToLogFile(logFile, one + "\r\n");
}

void Log(const Text& line)
{
    LockHeld hold(logLock);
    Append(line);
}

void CloseLog(const Text& lastLine)
{
    LockHeld hold(logLock);
    Append(lastLine);
    logFile.clear();
}

#include "log.h"

#include "safety.h"

const size_t LogLimitBytes = 256 * 1024;

// The worker writes, and a confirmed close on the main thread does too.
static ProgramLock logLock;
static Text logFile;

void OpenLog(const Text& path)
{
    LockHeld hold(logLock);
    logFile = IsAbsolutePath(path) ? path : Text();
    std::string bytes;
    if (logFile.empty() || !ReadWholeFile(logFile, bytes) || bytes.size() <= LogLimitBytes)
        return;
    // CR LF lie below the trail range: a byte search finds whole line ends.
    const size_t cut = bytes.find("\r\n", bytes.size() / 2);
    WriteWholeFileAtomically(logFile, cut == std::string::npos ? std::string() : bytes.substr(cut + 2));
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
    AppendToFile(logFile, one + "\r\n");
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

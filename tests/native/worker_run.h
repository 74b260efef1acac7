// A fresh run of the worker against a fresh fake: the helper
// D:\Tools\Update.exe with its settings D:\Tools\Update.ini, the install
// D:\App, COMSPEC the system's cmd.exe.
#pragma once

#include "fake_services.h"
#include "frame/program.h"
#include "update/transaction.h"

const Text HelperSettings = "D:\\Tools\\Update.ini";
const Text SystemCmd = "C:\\windows\\system32\\cmd.exe";

inline void ResetForWorker()
{
    ResetFake();
    BeginUpdate();
    ExeFileName = "Update.exe";
    SettingsFilePath = HelperSettings;
    InstallDir = "D:\\App";
    fake.environment["COMSPEC"] = SystemCmd;
    fake.AddDirectory("D:\\App");
    fake.AddFile("D:\\Tools\\Update.exe", "helper");
}

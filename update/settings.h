// Sections, keys and defaults of the three INI files.
#pragma once

#include "../frame/services.h"

#define SETTINGS_SECTION "目录"
#define KEY_INSTALL_DIR "安装目录"
#define KEY_UPDATE_FOLDER "升级文件夹"
#define KEY_CONFIG_FILE_NAME "配置文件名"
#define KEY_NEW_VERSION "新版本号"
#define KEY_RUN_MAIN_PROGRAM "是否运行主程序"
#define KEY_LOG_FILE "日志文件"
#define NOT_CONFIGURED "错误"
#define DEFAULT_UPDATE_SUBFOLDER "\\Updata"
#define DEFAULT_CONFIG_FILE_NAME "Config.ini"
#define DEFAULT_NEW_VERSION "0"
#define YES "真"
#define VERSION_SECTION "版本"
#define VERSION_KEY "版本号"
#define UPDATE_LIST_FILE_NAME "UpList.ini"
#define ERROR_MESSAGE "升级复制模块出现未知错误,请重试!"
#define ERROR_TITLE "错误"

static_assert(sizeof(NOT_CONFIGURED) - 1 == 4, "narrow literals must be code page 936");

// Where the settings file of an executable lies: its directory, then the file
// name up to and including its first ".", then "ini".
Text SettingsBaseNameOf(const Text& exeFileName);
Text SettingsFilePathOf(const Text& exeDirectory, const Text& settingsBaseName);

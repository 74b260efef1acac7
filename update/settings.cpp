/*
 * Turns an executable's file name into its INI path.
 */
#include "settings.h"

Text SettingsBaseNameOf(const Text& exeFileName)
{
    // "App.v2.exe" gives "App.", keeping the dot that "ini" follows.
    return LeftText(exeFileName, FindText(exeFileName, "."));
}

Text SettingsFilePathOf(const Text& exeDirectory, const Text& settingsBaseName)
{
    return exeDirectory + "\\" + settingsBaseName + "ini";
}

// INI text with the Windows private-profile rules, on a file's bytes: code
// page 936 text, or UTF-16LE code units for a file with that byte order mark
// (the mark itself not included). No file access here.
#pragma once

#include <optional>
#include <string>

std::optional<std::string> IniRead(const std::string& content, const std::string& section,
                                   const std::string& key);
std::string IniWrite(const std::string& content, const std::string& section, const std::string& key,
                     const std::string& value);

std::optional<std::u16string> IniRead(const std::u16string& content, const std::u16string& section,
                                      const std::u16string& key);
std::u16string IniWrite(const std::u16string& content, const std::u16string& section,
                        const std::u16string& key, const std::u16string& value);

// Security: the owner and DACL of one file or folder as plain entries, so
// that the update logic decides on them.
#include <aclapi.h>
#include <sddl.h>

#include "win32.h"

namespace {

struct LocalMemory {
    using Type = HLOCAL;
    static HLOCAL None() { return nullptr; }
    static void Close(HLOCAL memory) { LocalFree(memory); }
};
using UniqueLocal = Owned<LocalMemory>;

Text SidText(PSID sid)
{
    LPWSTR text = nullptr;
    if (!sid || !IsValidSid(sid) || !ConvertSidToStringSidW(sid, &text))
        return Text();
    const UniqueLocal owned(text);
    return ToText(text);
}

// A drive root keeps its backslash: \\?\X: is the volume, not its folder.
std::wstring Below(const Text& root, const NativeName& relative)
{
    std::wstring path = FilePath(root);
    if (relative.empty())
        return path;
    while (!path.empty() && path.back() == L'\\')
        path.pop_back();
    return path + L"\\" + std::wstring(relative.begin(), relative.end());
}

// The types whose SID follows the mask; an object ACE's lies further on.
bool SidFollowsMask(BYTE type)
{
    return type == ACCESS_ALLOWED_ACE_TYPE || type == ACCESS_DENIED_ACE_TYPE ||
           type == ACCESS_ALLOWED_CALLBACK_ACE_TYPE || type == ACCESS_DENIED_CALLBACK_ACE_TYPE;
}

bool IsDenial(BYTE type)
{
    return type == ACCESS_DENIED_ACE_TYPE || type == ACCESS_DENIED_CALLBACK_ACE_TYPE ||
           type == ACCESS_DENIED_OBJECT_ACE_TYPE || type == ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE;
}

}  // namespace

bool GetSecurityBelow(const Text& root, const NativeName& relative, PathSecurity& security)
{
    security = PathSecurity();
    // The entry itself: a link is looked at as the link, which is what
    // someone would have to change to point it elsewhere.
    const UniqueFile entry(CreateFileW(
        Below(root, relative).c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!entry)
        return false;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(entry.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                        &owner, nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    const UniqueLocal owned(descriptor);
    security.owner = SidText(owner);
    if (security.owner.empty())
        return false;
    security.nullDacl = dacl == nullptr;
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace))
            return false;
        const ACE_HEADER* header = static_cast<const ACE_HEADER*>(ace);
        // Every allow and deny type starts with the header and the mask.
        const ACCESS_ALLOWED_ACE* simple = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        AccessEntry found;
        found.allow = !IsDenial(header->AceType);
        found.mask = simple->Mask;
        found.flags = header->AceFlags;
        if (SidFollowsMask(header->AceType))
            found.sid = SidText(const_cast<DWORD*>(&simple->SidStart));
        security.dacl.push_back(found);
    }
    return true;
}

Text GetUserSid()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return Text();
    const UniqueHandle owned(token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::string buffer(size, '\0');
    if (size == 0 || !GetTokenInformation(token, TokenUser, &buffer[0], size, &size))
        return Text();
    return SidText(reinterpret_cast<TOKEN_USER*>(&buffer[0])->User.Sid);
}

Text ResolvedPath(const Text& path)
{
    const UniqueFile file(CreateFileW(FilePath(path).c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file)
        return Text();
    std::wstring final(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetFinalPathNameByHandleW(file.get(), &final[0], static_cast<DWORD>(final.size()),
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0)
            return Text();
        if (n < final.size()) {
            final.resize(n);
            break;
        }
        final.resize(n + 1);
    }
    // "\\?\X:\..." or "\\?\UNC\server\share\..."
    if (final.compare(0, 8, L"\\\\?\\UNC\\") == 0)
        final = L"\\\\" + final.substr(8);
    else if (final.compare(0, 4, L"\\\\?\\") == 0)
        final = final.substr(4);
    const Text text = ToText(final);
    return ToWide(text) == final ? NormalisePath(text) : Text();
}

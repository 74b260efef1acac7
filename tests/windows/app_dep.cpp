// A DLL that dll_main loads from its own folder. APP_DEP_PAD_BYTES puts that
// many bytes of data inside the image, so that a file cut short anywhere
// past its headers is a DLL the loader refuses.
#include <windows.h>

#ifdef APP_DEP_PAD_BYTES
extern "C" __declspec(dllexport) const char appDepPad[APP_DEP_PAD_BYTES] = {1};
#endif

extern "C" __declspec(dllexport) int AppDepVersion()
{
#ifdef APP_DEP_PAD_BYTES
    return 2 + appDepPad[0] - 1;
#else
    return 1;
#endif
}

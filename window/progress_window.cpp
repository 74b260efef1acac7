#include "progress_window.h"

#include "../update/launch.h"
#include "../update/transaction.h"

// Narrow literals are compiled to code page 936; these checks fail the build
// when they are not (the UTF-8 forms are longer).
#define LABEL_TEXT "新版本程序文件正在更新中,请稍等...."
static_assert(sizeof(LABEL_TEXT) - 1 == 35, "narrow literals must be code page 936");

const char* const LabelText = LABEL_TEXT;
const char* const CloseWarning = "抱歉!正在更新文件,为防止文件读写错误,不建议您关闭此程序!";
const char* const CloseQuestion = "确定要关闭吗?";
const char* const CloseTitle = "警告";

enum : unsigned { OkCancelQuestionDefaultCancel = 0x121 };
enum : int { ButtonOk = 0 };

const WindowDescription& ProgressWindow()
{
    static const WindowDescription description{
        50,
        50,
        254,
        51,
        Text(),
        true,
        {
            {ControlKind::GroupBox, "分组框1", -1, 8, 2, 236, 42, Text(), false},
            {ControlKind::Label, "标签_正在更新", 0, 11, 10, 217, 24, LabelText, true},
        },
        OnCreated,
        OnQueryClose,
    };
    return description;
}

bool OnQueryClose()
{
    const Text message = Text(CloseWarning) + "\r\n\r\n" + CloseQuestion;
    if (ShowMessageBox(message, OkCancelQuestionDefaultCancel, CloseTitle) != ButtonOk)
        return false;
    // What the update had changed goes back; the install may stay half copied.
    CancelUpdate();
    EndProgram(0);
}

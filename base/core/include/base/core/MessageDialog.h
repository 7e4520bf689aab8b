#pragma once

#include <cstdint>
#include <vector>

#include "base/core/String.h"

namespace base::core {

// One modal question for a developer: a title, a text and a row of buttons,
// each with the id that showMessageDialog returns for it. A plain value.
class MessageDialog {
public:
    void setTitle(String const& title) { mTitle = title; }
    void setMessage(String const& message) { mMessage = message; }
    void addButton(String const& label, int32_t id)
    {
        mButtonLabels.push_back(label);
        mButtonIds.push_back(id);
    }
    void setDefaultButton(int32_t id)
    {
        mDefaultButtonId = id;
        mHasDefaultButton = true;
    }
    void setSize(int32_t width, int32_t height)
    {
        mWidth = width;
        mHeight = height;
    }

    String mTitle;                     // empty: no title
    String mMessage;
    std::vector<String> mButtonLabels; // left to right
    std::vector<int32_t> mButtonIds;   // parallel to mButtonLabels
    int32_t mWidth = 400;
    int32_t mHeight = 300;
    bool mHasDefaultButton = false;
    int32_t mDefaultButtonId = 0;
};

// Shows the dialog through the message-box program ("gxmessage" unless
// MESSAGE_DIALOG_COMMAND names another), which reports button k as exit code
// 101 + k; when it is missing or fails, asks on standard output and input.
// Blocks the calling thread until answered. When standard input has ended,
// the console answers with the default button, else the first, else 0.
int32_t showMessageDialog(MessageDialog const& dialog);

// The "Assertion Failed" prompt, an AssertionFailedHandler.
bool askUserOnAssertion(String const& condition, String const& message, char const* function, char const* file,
                        int line, bool* ignore);

// Asks until the user reports an attached debugger or chooses to go on.
void askUserToAttachDebugger();

} // namespace base::core

/*
 * Keeps a path as plain text, with components separated by single slashes and none at either end.
 * Constructors and assign() normalise their input, whereas appendChild() and appendText() add
 * theirs as given, so those callers must pass text that keeps this form.
 */
#include "base/core/FilePath.h"

#include "base/core/StringBuilder.h"

namespace base::core {

FilePath const FilePath::ROOT;

FilePath::FilePath(String const& text) : mText(normalise(text)) {}

FilePath::FilePath(char const* text) : mText(normalise(String(text))) {}

// Drops a slash that would come first or follow another, which leaves at most one at the end to
// cut: "//a///b/" becomes "a/b/" and then "a/b". Slashes alone give empty text.
String FilePath::normalise(String const& text)
{
    if (text.indexOf(U'/') == NOT_FOUND)
        return text;
    unsigned int const length = text.getLength();
    StringBuilder result;
    result.reserve(length + 1);
    for (unsigned int i = 0; i < length; ++i) {
        Char const c = text.getCharAt(i);
        if (c == U'/' && (result.getLength() == 0 || result.getCharAt(result.getLength() - 1) == U'/'))
            continue;
        result.append(c);
    }
    if (result.getLength() > 0 && result.getCharAt(result.getLength() - 1) == U'/')
        result.setLength(static_cast<int>(result.getLength() - 1));
    return result.toString();
}

void FilePath::assign(String const& text)
{
    mText = normalise(text);
}

String FilePath::getName() const
{
    unsigned int const slash = mText.lastIndexOf(U'/');
    if (slash == NOT_FOUND)
        return mText;
    return mText.substring(slash + 1);
}

String FilePath::getExtension() const
{
    unsigned int const dot = mText.lastIndexOf(U'.');
    if (dot == NOT_FOUND)
        return String::EMPTY;
    return mText.substring(dot + 1);
}

// "a/b" becomes "a", and "a" becomes empty; calling it on empty text changes nothing.
void FilePath::removeLastComponent()
{
    unsigned int const slash = mText.lastIndexOf(U'/');
    mText = slash == NOT_FOUND ? String::EMPTY : mText.substring(0, slash);
}

FilePath FilePath::getParent() const
{
    FilePath parent(*this);
    parent.removeLastComponent();
    return parent;
}

void FilePath::appendChild(String const& name)
{
    if (name.getLength() == 0)
        return;
    StringBuilder text(mText);
    // At the root a separator would become a leading slash: child "a" gives "a" there, but "x/a"
    // below "x".
    if (!isRoot())
        text.append(U'/');
    text.append(name);
    mText = text.toString();
}

FilePath FilePath::getChild(String const& name) const
{
    FilePath child(*this);
    child.appendChild(name);
    return child;
}

// Extends the last component instead of adding one: "a/b" with ".bak" gives "a/b.bak".
void FilePath::appendText(String const& text)
{
    mText = StringBuilder(mText).append(text).toString();
}

void FilePath::getComponents(std::vector<String>& components) const
{
    // The root has no components, so the caller's vector is left as it was.
    if (isRoot())
        return;
    mText.separate(components, U'/');
}

} // namespace base::core

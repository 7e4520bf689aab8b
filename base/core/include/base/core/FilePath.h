#pragma once

#include <vector>

#include "base/core/String.h"

namespace base::core {

// A normalised "/"-separated path relative to the root of the file system: no leading
// or trailing "/", no empty component; the empty path is the root itself. "." and ".."
// are ordinary names here (LocalFileSystem::filePathFromNative resolves them). A
// value; copies share the text, so paths may be handed between threads.
class FilePath {
public:
    static FilePath const ROOT;

    FilePath() = default;
    FilePath(String const& text);
    // Zero-terminated UTF-8.
    FilePath(char const* text);
    FilePath(FilePath const& other) = default;
    FilePath& operator=(FilePath const& other) = default;

    // Normalises the new text.
    void assign(String const& text);
    String const& getString() const { return mText; }
    bool isRoot() const { return mText.getLength() == 0; }
    // The last component; empty for the root.
    String getName() const;
    // After the last "." of the whole text (directories included), without the dot.
    String getExtension() const;
    // Cuts at the last "/"; without one the path becomes the root.
    void removeLastComponent();
    FilePath getParent() const;
    // Appends "/" (unless this is the root) and the name as it is, not normalised.
    // An empty name changes nothing.
    void appendChild(String const& name);
    FilePath getChild(String const& name) const;
    // Appends the text as it is: no separator, no normalisation.
    void appendText(String const& text);
    // Appends the components to the vector; nothing for the root.
    void getComponents(std::vector<String>& components) const;

    bool operator==(FilePath const& other) const { return mText == other.mText; }
    bool operator!=(FilePath const& other) const { return !(mText == other.mText); }

private:
    static String normalise(String const& text);

    String mText;
};

} // namespace base::core

#pragma once

#include <dlfcn.h>

#include <sstream>
#include <string>
#include <vector>

// The call journal of a CLAP test plug-in library (TestClapPlugin.cpp), or of another
// test plug-in exporting the same functions under its own prefix (the VST3 one's is
// "tonvikTestVst3"). Holds its own reference to the library, so that the journal outlives
// the host's unloading of it.
class TestClapJournal {
public:
    explicit TestClapJournal(std::string const& path, std::string const& prefix = "tonvikTestClap")
        : mHandle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
    {
        if (mHandle != nullptr) {
            mRead = reinterpret_cast<ReadFunction>(dlsym(mHandle, (prefix + "Journal").c_str()));
            mClear = reinterpret_cast<ClearFunction>(dlsym(mHandle, (prefix + "JournalClear").c_str()));
            mFactory = reinterpret_cast<FactoryFunction>(dlsym(mHandle, (prefix + "Factory").c_str()));
        }
    }
    ~TestClapJournal()
    {
        if (mHandle != nullptr) {
            dlclose(mHandle);
        }
    }
    TestClapJournal(TestClapJournal const&) = delete;
    TestClapJournal& operator=(TestClapJournal const&) = delete;

    bool isOpen() const { return mRead != nullptr && mClear != nullptr; }
    void clear() { mClear(); }

    std::vector<std::string> lines() const
    {
        std::string text(mRead(nullptr, 0) + 1, '\0');
        text.resize(mRead(text.data(), text.size()));
        std::vector<std::string> result;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            result.push_back(line);
        }
        return result;
    }

    // The lines that start with a prefix.
    std::vector<std::string> linesStartingWith(std::string const& prefix) const
    {
        std::vector<std::string> result;
        for (std::string const& line : lines()) {
            if (line.rfind(prefix, 0) == 0) {
                result.push_back(line);
            }
        }
        return result;
    }

    // The address of one of the library's stand-in factories ("invalidation",
    // "discovery", "discovery-draft", "converter").
    void const* factory(char const* which) const { return mFactory != nullptr ? mFactory(which) : nullptr; }

private:
    using ReadFunction = size_t (*)(char*, size_t);
    using ClearFunction = void (*)();
    using FactoryFunction = void const* (*)(char const*);

    void* mHandle;
    ReadFunction mRead = nullptr;
    ClearFunction mClear = nullptr;
    FactoryFunction mFactory = nullptr;
};

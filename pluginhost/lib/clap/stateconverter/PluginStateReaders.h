#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/core/FileInputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "clap/abi/ClapAbi.h"

namespace Steinberg {
class IBStream;
namespace Vst {
class PresetFile;
} // namespace Vst
} // namespace Steinberg

// The state files a state conversion reads and writes, one reader and one writer per
// plug-in ABI: "clap" (the CLAP state file), "vst2" (a bank file of one chunk) and
// "vst3" (a preset file with the component state). The ABI word and the plug-in id
// point into the converter's descriptor, so a reader or writer must not outlive the
// converter it was made for. Every refusal is a base::core::IOException. One thread.
namespace tonvik::plugin_state_converter {

class PluginStateReader {
public:
    PluginStateReader(char const* abi, char const* pluginId) : mAbi(abi), mPluginId(pluginId) {}
    virtual ~PluginStateReader() = default;

    // The bytes placed in the buffer, 0 at the end of the state.
    virtual int64_t read(void* buffer, int64_t size) = 0;

    char const* mAbi;      // not owned
    char const* mPluginId; // not owned; never null
    bool mFailed = false;  // set by the stream adapter when a read failed
};

class PluginStateWriter {
public:
    PluginStateWriter(char const* abi, char const* pluginId) : mAbi(abi), mPluginId(pluginId) {}
    virtual ~PluginStateWriter() = default;

    // The bytes accepted.
    virtual int64_t write(void const* buffer, int64_t size) = 0;
    // Completes the file.
    virtual void close() = 0;

    char const* mAbi;
    char const* mPluginId;
    bool mFailed = false;
};

// Null for an ABI word other than "clap", "vst2" and "vst3" (case-sensitive). A null
// plug-in id stands for the empty one. The reader opens and checks the file, the
// writer creates or empties it; both may throw.
std::unique_ptr<PluginStateReader> createReader(char const* abi, char const* pluginId,
                                                base::core::String const& path);
std::unique_ptr<PluginStateWriter> createWriter(char const* abi, char const* pluginId,
                                                base::core::String const& path);
bool isSupportedAbi(char const* abi);

// The reader and the writer as CLAP streams for a converter. A failure inside sets the
// failed flag and answers -1; no exception reaches the plug-in. One call moves at most
// MAX_STREAM_CALL bytes; the plug-in asks again for the rest.
constexpr uint64_t MAX_STREAM_CALL = 1u << 30;
clap_istream makeClapInputStream(PluginStateReader& reader);
clap_ostream makeClapOutputStream(PluginStateWriter& writer);

class ClapPluginStateReader : public PluginStateReader {
public:
    ClapPluginStateReader(char const* abi, char const* pluginId, base::core::String const& path);
    int64_t read(void* buffer, int64_t size) override;

private:
    base::core::SmartPtr<base::core::FileInputStream> mIn;
};

class ClapPluginStateWriter : public PluginStateWriter {
public:
    ClapPluginStateWriter(char const* abi, char const* pluginId, base::core::String const& path);
    int64_t write(void const* buffer, int64_t size) override;
    void close() override;

private:
    base::core::SmartPtr<base::core::OutputStream> mOut;
};

// The 152 bytes of a bank header from the bank magic through the chunk size.
constexpr int32_t VST2_BANK_HEADER_BYTES = 152;

class Vst2PluginStateReader : public PluginStateReader {
public:
    Vst2PluginStateReader(char const* abi, char const* pluginId, base::core::String const& path);
    int64_t read(void* buffer, int64_t size) override;

private:
    base::core::SmartPtr<base::core::FileInputStream> mIn;
    int64_t mRemaining = 0; // chunk bytes not yet read
};

class Vst2PluginStateWriter : public PluginStateWriter {
public:
    Vst2PluginStateWriter(char const* abi, char const* pluginId, base::core::String const& path);
    int64_t write(void const* buffer, int64_t size) override;
    void close() override;

private:
    base::core::SmartPtr<base::core::OutputStream> mOut;
    std::vector<uint8_t> mChunk;
};

// A plug-in id as the "%d" conversion reads it: leading white space and a sign, 0 when
// no number begins the text.
int32_t parseVst2PluginId(char const* text);

class Vst3PluginStateReader : public PluginStateReader {
public:
    Vst3PluginStateReader(char const* abi, char const* pluginId, base::core::String const& path);
    ~Vst3PluginStateReader() override;
    int64_t read(void* buffer, int64_t size) override;

private:
    std::unique_ptr<Steinberg::Vst::PresetFile> mPresetFile;
    Steinberg::IBStream* mComponentState = nullptr; // owned reference
};

class Vst3PluginStateWriter : public PluginStateWriter {
public:
    Vst3PluginStateWriter(char const* abi, char const* pluginId, base::core::String const& path);
    ~Vst3PluginStateWriter() override;
    int64_t write(void const* buffer, int64_t size) override;
    void close() override;

private:
    void releaseFile();

    std::unique_ptr<Steinberg::Vst::PresetFile> mPresetFile;
    Steinberg::IBStream* mComponentState = nullptr; // owned reference to the memory stream
};

} // namespace tonvik::plugin_state_converter

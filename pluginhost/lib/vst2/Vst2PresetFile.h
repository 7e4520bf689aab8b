#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "base/core/String.h"
#include "vst2/Vst2Abi.h"

namespace base::core {
class InputStream;
class OutputStream;
} // namespace base::core

// The two published VST2 preset files: the program file (".fxp", one program) and the
// bank file (".fxb", every program). Both are sequences of 32-bit fields, written big
// endian; files written little endian by other hosts are read too. A plug-in with
// effFlagsProgramChunks stores an opaque chunk ('FPCh', 'FBCh'), any other its
// parameter values ('FxCk', 'FxBk').
struct Vst2PresetFile {
    static constexpr int32_t CHUNK_MAGIC = 0x43636E4B;         // 'CcnK'
    static constexpr int32_t CHUNK_MAGIC_SWAPPED = 0x4B6E6343; // 'KncC'
    static constexpr int32_t PROGRAM_VALUES = 0x4678436B;      // 'FxCk'
    static constexpr int32_t PROGRAM_VALUES_SWAPPED = 0x6B437846;
    static constexpr int32_t PROGRAM_CHUNK = 0x46504368;       // 'FPCh'
    static constexpr int32_t BANK_VALUES = 0x4678426B;         // 'FxBk'
    static constexpr int32_t BANK_CHUNK = 0x46424368;          // 'FBCh'
    // Two ids that stand for each other: files saved by some hosts carry the one, the
    // plug-in the other.
    static constexpr int32_t USER_ID_A = 0x70727355; // 'Usrp'
    static constexpr int32_t USER_ID_B = 0x75685057; // 'WPhu'

    static constexpr int32_t NAME_SIZE = 28;
    static constexpr int32_t PROGRAM_HEADER_SIZE = 56; // through the name
    static constexpr int32_t BANK_HEADER_SIZE = 156;   // through the reserved bytes
    static constexpr int32_t BANK_RESERVED_SIZE = 124;

    // True when a file's id may be loaded into an effect with the given id.
    static bool idsMatch(int32_t fileId, int32_t effectId);
};

// Reads a program or bank image into an effect, with the dispatcher calls the plug-in
// expects around it. Main thread only.
class Vst2PresetReader {
public:
    explicit Vst2PresetReader(AEffect& effect) : mEffect(effect) {}

    // Throws base::core::IOException for a file that is not a preset file, belongs to
    // another plug-in, is refused by the plug-in or ends early. A file of the other
    // kind (parameters for a chunk plug-in or the reverse) loads nothing, silently.
    void read(base::core::InputStream& in);
    // Reads a ".fxp" or ".fxb" file. Failing to open it throws the stream's
    // IOException; a failure while reading becomes IOException "Error loading vst2
    // bank/preset: <path>: <reason>".
    void readFile(base::core::String const& path);
    // Loads any preset file the engine names, tried in this order: a ".fxp" or ".fxb"
    // file (readFile); "<container path>\n<preset name>" for a plug-in that loads
    // presets from containers itself; any path for a plug-in that loads preset files
    // itself; a ".h2p" file handed over as a program chunk. Throws IOException, "Preset
    // file type not understood" when none applies.
    void loadPresetFile(base::core::String const& path);

    // The plug-in capability texts and effVendorSpecific codes of loading by the plug-in.
    static constexpr char const* CAN_LOAD_PRESET_FILES = "TonvikPresetFileLoading";
    static constexpr char const* CAN_LOAD_PRESET_CONTAINERS = "TonvikPresetContainerFileLoading";
    static constexpr int32_t LOAD_PRESET_FILE = 0x544E4B01;      // 'TNK' + 1
    static constexpr int32_t LOAD_PRESET_FROM_CONTAINER = 0x544E4B02;

private:
    // effVendorSpecific with a loading code; a zero answer fails with the plug-in's
    // message.
    void askPluginToLoad(int32_t code, intptr_t value);
    void loadH2p(base::core::String const& path);
    // The byte order a file turned out to use.
    int32_t readInt32();
    float readFloat();
    void readBytes(void* target, uint32_t count);
    void readProgram(int32_t magic);
    void readBank(int32_t magic, int32_t version);
    // The chunk that follows: its size, then its bytes, grown as they arrive so that a
    // size the file cannot hold allocates no more than the file does.
    std::vector<uint8_t> readChunk();
    intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr);

    AEffect& mEffect;
    base::core::InputStream* mIn = nullptr;
    bool mLittleEndian = false;
};

// Writes an effect's current program or its whole bank. Main thread only.
class Vst2PresetWriter {
public:
    // The parameter value to store for an index; the instance's checked value, which
    // reports and clamps values outside 0 to 1.
    using ParameterValue = std::function<float(int32_t index)>;

    Vst2PresetWriter(AEffect& effect, ParameterValue value) : mEffect(effect), mValue(std::move(value)) {}

    // Writes these counts in place of the effect's own, which a plug-in may declare
    // beyond reason; an instance passes the counts it caps them at. Negative counts
    // write as 0.
    void limitCounts(int32_t numParams, int32_t numPrograms);

    // A program file image. Throws IOException "The plug-in returned a data size of
    // 0" or "The plug-in returned null data" before writing anything.
    void writeProgram(base::core::OutputStream& out);
    // A bank image. A failure becomes IOException "Error saving vst2 preset: <reason>".
    // The current program is restored and effEndSetProgram sent even then.
    void writeBank(base::core::OutputStream& out);
    // The program file when the path ends with ".fxp", the bank file otherwise. It
    // replaces the file at the path, or the one a symbolic link there points to, only
    // once complete (FileReplacement::replace), so a failed save leaves the old file. A
    // program file's failure other than an IOException becomes IOException "Error
    // saving vst2 preset : <path>".
    void writeFile(base::core::String const& path);

private:
    // 'CcnK', the size, the kind, the version, the effect's id and version, and a count.
    void writeHeader(base::core::OutputStream& out, int32_t byteSize, int32_t fxMagic, int32_t version,
                     int32_t count);
    void writeValues(base::core::OutputStream& out);
    void writeBankPrograms(base::core::OutputStream& out);
    void writeBankChunk(base::core::OutputStream& out);
    intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr);
    // The counts of the values and programs written (never negative) and as the
    // header fields state them.
    int32_t paramCount() const;
    int32_t programCount() const;
    int32_t paramField() const { return mLimited ? mNumParams : mEffect.numParams; }
    int32_t programField() const { return mLimited ? mNumPrograms : mEffect.numPrograms; }

    AEffect& mEffect;
    ParameterValue mValue;
    bool mLimited = false;
    int32_t mNumParams = 0;
    int32_t mNumPrograms = 0;
};

/*
 * Loads and saves VST 2 programs and banks, and hands other preset types to the plug-in. The
 * reader picks a route from the path; for .fxp and .fxb files, read() checks the header, settles
 * the byte order and passes the rest to readProgram or readBank. The stream and byte order are
 * shared state that read() sets before the other helpers use them. The writer produces big-endian
 * data. On both sides the plug-in's chunk flag decides between one opaque data block and single
 * parameter values.
 */
#include "vst2/Vst2PresetFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/core/FileInputStream.h"
#include "base/core/FileOutputStream.h"
#include "base/core/IOException.h"
#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"
#include "base/core/SystemError.h"
#include "plugin/instance/PluginInstance.h"
#include "plugin/plugins/FileReplacement.h"

using base::core::IOException;
using base::core::String;
using base::core::StringBuilder;

namespace {

bool hasChunks(AEffect const& effect)
{
    return (effect.flags & effFlagsProgramChunks) != 0;
}

uint32_t byteSwap(uint32_t value)
{
    return __builtin_bswap32(value);
}

// A size field of the header: plug-ins may declare counts whose byte size exceeds 32
// bits; the field then wraps as it does in other hosts' files, without overflowing.
int32_t sizeField(int64_t size)
{
    // The unsigned steps keep the low 32 bits: a size of 4294967312, which is 2^32 + 16, is stored
    // as 16.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(size)));
}

// Folders, pipes and devices are no preset files: reading one could block or never end.
void refuseIrregularFile(String const& path)
{
    struct stat status {};
    // stat follows links, so a link to a regular file passes. If stat itself fails, the file is
    // not refused here and the open that follows deals with it.
    if (stat(path.getStdString().c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        throw IOException(String(StringBuilder("Not a regular file: ").append(path)));
    }
}

// Reads grow the chunk this much at a time.
constexpr uint32_t CHUNK_READ_STEP = 1u << 20;

} // namespace

// The two user ids stand in for each other in both directions; other ids must be equal.
bool Vst2PresetFile::idsMatch(int32_t fileId, int32_t effectId)
{
    return fileId == effectId || (fileId == USER_ID_A && effectId == USER_ID_B) ||
           (fileId == USER_ID_B && effectId == USER_ID_A);
}

// --- Reading ----------------------------------------------------------------------

intptr_t Vst2PresetReader::dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr)
{
    return mEffect.dispatcher(&mEffect, opcode, index, value, ptr, 0.0f);
}

int32_t Vst2PresetReader::readInt32()
{
    return mLittleEndian ? mIn->readInt32LE() : mIn->readInt32BE();
}

float Vst2PresetReader::readFloat()
{
    return mLittleEndian ? mIn->readFloatLE() : mIn->readFloatBE();
}

void Vst2PresetReader::readBytes(void* target, uint32_t count)
{
    mIn->readReqBytes(static_cast<uint8_t*>(target), count);
}

// Reads a signed 32-bit size and then that many bytes. The buffer grows step by step instead of
// being allocated at once for a size the file merely claims: 2.5 MiB is read as 1, 1 and 0.5 MiB.
// A size of 0 gives an empty vector.
std::vector<uint8_t> Vst2PresetReader::readChunk()
{
    int32_t const size = readInt32();
    if (size < 0) {
        throw IOException(String("Data size is negative"));
    }
    std::vector<uint8_t> chunk;
    for (uint32_t done = 0; done < static_cast<uint32_t>(size);) {
        uint32_t const step = std::min(CHUNK_READ_STEP, static_cast<uint32_t>(size) - done);
        chunk.resize(done + step);
        readBytes(chunk.data() + done, step);
        done += step;
    }
    return chunk;
}

void Vst2PresetReader::read(base::core::InputStream& in)
{
    mIn = &in;
    // The first four fields are read as big-endian whatever the file uses, because the byte order
    // is known only after the version has been seen. Resetting the flag also clears what an
    // earlier read left behind.
    mLittleEndian = false;
    int32_t const chunkMagic = readInt32();
    readInt32(); // byteSize: the content tells its own size
    int32_t const fxMagic = readInt32();
    int32_t version = readInt32();
    if (chunkMagic != Vst2PresetFile::CHUNK_MAGIC) {
        throw IOException(String(StringBuilder("Invalid format id: ").append(chunkMagic)));
    }
    // Version numbers are small, so a large one means swapped bytes: a little-endian 1 reads as
    // 0x01000000 and is swapped back to 1. The unsigned comparison also catches values with the
    // top bit set. Fields after this point are read as little-endian.
    if (static_cast<uint32_t>(version) >= 0x01000000u) {
        mLittleEndian = true;
        version = static_cast<int32_t>(byteSwap(static_cast<uint32_t>(version)));
    }
    bool const chunks = hasChunks(mEffect);
    int32_t const programKind = chunks ? Vst2PresetFile::PROGRAM_CHUNK : Vst2PresetFile::PROGRAM_VALUES;
    int32_t const bankKind = chunks ? Vst2PresetFile::BANK_CHUNK : Vst2PresetFile::BANK_VALUES;
    // The data must be of the kind the plug-in works with, chunk or values. Any other kind ends
    // the read without an exception and without a call to the plug-in.
    if (fxMagic != programKind && fxMagic != bankKind) {
        return;
    }
    // The plug-in hears the end of a load that it heard begin, and of one that failed
    // before it began as well.
    try {
        if (fxMagic == programKind) {
            readProgram(fxMagic);
        } else {
            readBank(fxMagic, version);
        }
    } catch (IOException const&) {
        dispatch(effEndSetProgram);
        throw;
    }
    dispatch(effEndSetProgram);
}

void Vst2PresetReader::readProgram(int32_t magic)
{
    int32_t const fxId = readInt32();
    readInt32(); // fxVersion
    int32_t const numParams = readInt32();
    // Sent before the id check, so that the effEndSetProgram from read() has its counterpart when
    // the id is refused. readBank does the same.
    dispatch(effBeginSetProgram);
    if (!Vst2PresetFile::idsMatch(fxId, mEffect.uniqueID)) {
        throw IOException(String("Incorrect device id in program"));
    }
    char name[Vst2PresetFile::NAME_SIZE];
    // The name still has to be read, because the chunk or the values follow it in the stream.
    readBytes(name, sizeof(name)); // not applied
    if (magic == Vst2PresetFile::PROGRAM_CHUNK) {
        std::vector<uint8_t> chunk = readChunk();
        // Index 1 marks the data as a single program, where readBank passes 0 for a whole bank.
        // The buffer belongs to this method and is gone after the return.
        dispatch(effSetChunk, 1, static_cast<intptr_t>(chunk.size()), chunk.data());
        return;
    }
    // With 10 values in the file and 8 parameters, 8 are read and the rest can stay unread, as
    // nothing after them is needed. With 5 values, the parameters from index 5 on keep their
    // current values.
    int32_t const count = std::min(numParams, mEffect.numParams);
    for (int32_t index = 0; index < count; ++index) {
        float const value = readFloat();
        // A NaN or an infinity is consumed but not applied, so the parameter keeps its value and
        // the following ones stay aligned.
        if (std::isfinite(value)) {
            mEffect.setParameter(&mEffect, index, value);
        }
    }
}

void Vst2PresetReader::readBank(int32_t magic, int32_t version)
{
    int32_t const fxId = readInt32();
    int32_t const fxVersion = readInt32();
    int32_t const numPrograms = readInt32();
    dispatch(effBeginSetProgram);
    if (!Vst2PresetFile::idsMatch(fxId, mEffect.uniqueID)) {
        throw IOException(String("Incorrect unique id"));
    }
    // Read for each version to keep the stream in step, but applied only from version 2 on.
    int32_t const currentProgram = readInt32();
    uint8_t reserved[Vst2PresetFile::BANK_RESERVED_SIZE];
    readBytes(reserved, sizeof(reserved));

    VstPatchChunkInfo info{};
    info.version = 1;
    info.pluginUniqueID = fxId;
    info.pluginVersion = fxVersion;
    info.numElements = numPrograms;
    // The plug-in can refuse before any bank data is applied. Only -1 counts as a refusal; 0, the
    // usual answer to an unknown opcode, lets the load go on.
    if (dispatch(effBeginLoadBank, 0, 0, &info) == -1) {
        throw IOException(String("Vst-plugin refused to load bank"));
    }
    // A stored current program outside the plug-in's programs is not applied.
    bool const restoreProgram = version >= 2 && currentProgram >= 0 && currentProgram < mEffect.numPrograms;

    if (magic == Vst2PresetFile::BANK_CHUNK) {
        std::vector<uint8_t> chunk = readChunk();
        // An empty chunk is what writeBankChunk stores for a plug-in without bank data; neither
        // data nor program is then set.
        if (!chunk.empty()) {
            dispatch(effSetChunk, 0, static_cast<intptr_t>(chunk.size()), chunk.data());
            if (restoreProgram) {
                // Selected after the chunk, because loading the bank data may itself change the
                // current program.
                dispatch(effSetProgram, 0, currentProgram);
            }
        }
        return;
    }

    dispatch(effBeginSetProgram);
    int32_t const count = std::min(numPrograms, mEffect.numPrograms);
    for (int32_t program = 0; program < count; ++program) {
        // The name and the parameter values below go to the current program, so it must be
        // selected before its record is applied. If a later record is bad, the programs before it
        // have already been loaded.
        dispatch(effSetProgram, 0, program);
        int32_t const recordMagic = readInt32();
        readInt32(); // byteSize
        int32_t const recordKind = readInt32();
        // In a little-endian file the tags inside a record may still be stored in big-endian
        // order. Read as little-endian they come out swapped, so both forms are accepted there.
        bool const magicOk = recordMagic == Vst2PresetFile::CHUNK_MAGIC ||
                             (mLittleEndian && recordMagic == Vst2PresetFile::CHUNK_MAGIC_SWAPPED);
        bool const kindOk = recordKind == Vst2PresetFile::PROGRAM_VALUES ||
                            (mLittleEndian && recordKind == Vst2PresetFile::PROGRAM_VALUES_SWAPPED);
        if (!magicOk || !kindOk) {
            throw IOException(String(StringBuilder("Incorrect program format id for progam ").append(program)));
        }
        readInt32(); // version
        int32_t const recordId = readInt32();
        readInt32(); // fxVersion
        int32_t const numParams = readInt32();
        if (!Vst2PresetFile::idsMatch(recordId, mEffect.uniqueID)) {
            throw IOException(String(StringBuilder("Incorrect unique id for program ").append(program)));
        }
        // The extra byte stays zero, so a name that fills the whole field still ends.
        char name[Vst2PresetFile::NAME_SIZE + 1] = {};
        readBytes(name, Vst2PresetFile::NAME_SIZE);
        dispatch(effSetProgramName, 0, 0, name);
        // The loop runs over the file's count, not the smaller one, since another record may
        // follow. With 10 stored values and 8 parameters, the values at 8 and 9 are read and
        // dropped; otherwise the next record would be read 8 bytes too early.
        for (int32_t index = 0; index < numParams; ++index) {
            float const value = readFloat();
            if (index < mEffect.numParams && std::isfinite(value)) {
                mEffect.setParameter(&mEffect, index, value);
            }
        }
    }
    // The loop leaves the last loaded program selected, so the stored one is chosen at the end.
    if (restoreProgram) {
        dispatch(effSetProgram, 0, currentProgram);
    }
}

void Vst2PresetReader::readFile(String const& path)
{
    refuseIrregularFile(path);
    base::core::SmartPtr<base::core::FileInputStream> in = base::core::FileInputStream::create(path);
    try {
        read(*in);
    } catch (IOException const& e) {
        // The stream is closed on failure too, and the new exception adds the path, which the
        // parsing code does not know.
        in->close();
        throw IOException(String(
            StringBuilder("Error loading vst2 bank/preset: ").append(path).append(": ").append(e.getMessage())));
    }
    in->close();
}

// A nonzero answer means success. On 0, whatever text the plug-in left in the message buffer
// becomes the exception's message; strnlen stops at the buffer's end if the text has no
// terminator.
void Vst2PresetReader::askPluginToLoad(int32_t code, intptr_t value)
{
    char message[128] = {};
    if (dispatch(effVendorSpecific, code, value, message) != 0) {
        return;
    }
    throw IOException(decodePluginString(message, static_cast<int32_t>(strnlen(message, sizeof message))));
}

void Vst2PresetReader::loadH2p(String const& path)
{
    refuseIrregularFile(path);
    base::core::SmartPtr<base::core::FileInputStream> in = base::core::FileInputStream::create(path);
    uint32_t const length = in->getLength();
    // One more byte: the text ends in a zero even when the file holds none.
    std::vector<char> bytes(static_cast<size_t>(length) + 1, 0);
    in->readReqBytes(reinterpret_cast<uint8_t*>(bytes.data()), length);
    in->close();
    // The stored global scale would override the host's: its value is blanked, the
    // line keeps its length. Only the first occurrence counts.
    std::string_view const text(bytes.data(), strnlen(bytes.data(), bytes.size()));
    // The leading line feed ties the match to the start of a line, so a setting on the very first
    // line is not found.
    size_t const found = text.find("\nGScale=");
    if (found != std::string_view::npos) {
        // Starts after the line feed and stops before the next one: "GScale=1.5" becomes ten
        // spaces, and later positions in the text do not move.
        for (size_t at = found + 1; at < text.size() && text[at] != '\n'; ++at) {
            bytes[at] = ' ';
        }
    }
    // The size passed leaves out the added zero, which still follows the data in memory.
    dispatch(effSetChunk, 1, static_cast<intptr_t>(length), bytes.data());
}

// The order of the tests matters: .fxp and .fxb files are always parsed here, then a container
// path is tried, then the plug-in's own loader. The .h2p route is used only if the plug-in does
// not claim to load preset files itself.
void Vst2PresetReader::loadPresetFile(String const& path)
{
    if (path.endsWith(String(".fxp")) || path.endsWith(String(".fxb"))) {
        readFile(path);
        return;
    }
    std::string const text = path.getStdString();
    size_t const lineFeed = text.find('\n');
    // The line feed must have text on both sides. In "a.pack\nLead" it sits at position 6 and the
    // preset name is "Lead"; a line feed at either end leaves the path an ordinary one.
    if (lineFeed != std::string::npos && lineFeed != 0 && lineFeed != text.size() - 1) {
        // Both 0, for not known, and -1, for no, count as unsupported.
        if (dispatch(effCanDo, 0, 0, const_cast<char*>(CAN_LOAD_PRESET_CONTAINERS)) < 1) {
            throw IOException(String("Preset container file loading not supported"));
        }
        // The whole text goes first, as the engine gave it; the plug-in finds the
        // container's path before its line feed.
        std::string const name = text.substr(lineFeed + 1);
        // These pointers refer to local strings, so they are valid only during the vendor call.
        char const* texts[2] = {text.c_str(), name.c_str()};
        askPluginToLoad(LOAD_PRESET_FROM_CONTAINER, reinterpret_cast<intptr_t>(texts));
        return;
    }
    if (dispatch(effCanDo, 0, 0, const_cast<char*>(CAN_LOAD_PRESET_FILES)) >= 1) {
        askPluginToLoad(LOAD_PRESET_FILE, reinterpret_cast<intptr_t>(text.c_str()));
        return;
    }
    if (path.endsWith(String(".h2p"))) {
        loadH2p(path);
        return;
    }
    throw IOException(String("Preset file type not understood"));
}

// --- Writing ----------------------------------------------------------------------

intptr_t Vst2PresetWriter::dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr)
{
    return mEffect.dispatcher(&mEffect, opcode, index, value, ptr, 0.0f);
}

// Has to run before a write for the limits to shape it. Negative counts become 0.
void Vst2PresetWriter::limitCounts(int32_t numParams, int32_t numPrograms)
{
    mLimited = true;
    mNumParams = std::max(numParams, 0);
    mNumPrograms = std::max(numPrograms, 0);
}

// Loops and sizes use this count, while the header gets paramField() itself. A negative field is
// therefore written as it is, with no values after it.
int32_t Vst2PresetWriter::paramCount() const
{
    return std::max(paramField(), 0);
}

int32_t Vst2PresetWriter::programCount() const
{
    return std::max(programField(), 0);
}

void Vst2PresetWriter::writeHeader(base::core::OutputStream& out, int32_t byteSize, int32_t fxMagic, int32_t version,
                                   int32_t count)
{
    out.writeInt32BE(Vst2PresetFile::CHUNK_MAGIC);
    out.writeInt32BE(byteSize);
    out.writeInt32BE(fxMagic);
    out.writeInt32BE(version);
    out.writeInt32BE(mEffect.uniqueID);
    out.writeInt32BE(mEffect.version);
    out.writeInt32BE(count);
}

// The values come from the callback given to the writer and describe the current program, so a
// bank has to select each program before this call.
void Vst2PresetWriter::writeValues(base::core::OutputStream& out)
{
    for (int32_t index = 0, count = paramCount(); index < count; ++index) {
        out.writeFloatBE(mValue(index));
    }
}

void Vst2PresetWriter::writeProgram(base::core::OutputStream& out)
{
    int32_t const numParams = paramCount();
    uint8_t const name[Vst2PresetFile::NAME_SIZE] = {};
    if (!hasChunks(mEffect)) {
        // The 64-bit operand keeps the product from overflowing before sizeField narrows it. For
        // 10 parameters the field is 52 + 40 = 92.
        writeHeader(out, sizeField(52 + 4 * int64_t(numParams)), Vst2PresetFile::PROGRAM_VALUES, 1, paramField());
        out.writeBytes(name, sizeof(name));
        writeValues(out);
        return;
    }
    void* data = nullptr;
    // The plug-in owns the memory behind data; this method copies it to the stream and does not
    // free it.
    intptr_t const size = dispatch(effGetChunk, 1, 0, &data);
    if (size == 0) {
        throw IOException(String("The plug-in returned a data size of 0"));
    }
    if (data == nullptr) {
        throw IOException(String("The plug-in returned null data"));
    }
    // The upper bound keeps 52 + size within a signed 32-bit field.
    if (size < 0 || size > INT32_MAX - 52) {
        throw IOException(String("The plug-in returned a negative data size"));
    }
    writeHeader(out, static_cast<int32_t>(52 + size), Vst2PresetFile::PROGRAM_CHUNK, 1, paramField());
    out.writeBytes(name, sizeof(name));
    out.writeInt32BE(static_cast<int32_t>(size));
    out.writeBytes(static_cast<uint8_t const*>(data), static_cast<uint32_t>(size));
}

// Unlike a single program, a bank may have no data: a size of 0 writes the header fields and a
// zero length, which readBank accepts. A null pointer is an error only when the size is above 0.
void Vst2PresetWriter::writeBankChunk(base::core::OutputStream& out)
{
    void* data = nullptr;
    intptr_t const size = dispatch(effGetChunk, 0, 0, &data);
    if (size < 0 || size > INT32_MAX - 152) {
        throw IOException(String("The plug-in returned a negative data size"));
    }
    if (size > 0 && data == nullptr) {
        throw IOException(String("The plug-in returned null data"));
    }
    int32_t const currentProgram = static_cast<int32_t>(dispatch(effGetProgram));
    writeHeader(out, static_cast<int32_t>(152 + size), Vst2PresetFile::BANK_CHUNK, 2, programField());
    out.writeInt32BE(currentProgram);
    uint8_t const reserved[Vst2PresetFile::BANK_RESERVED_SIZE] = {};
    out.writeBytes(reserved, sizeof(reserved));
    out.writeInt32BE(static_cast<int32_t>(size));
    if (size > 0) {
        out.writeBytes(static_cast<uint8_t const*>(data), static_cast<uint32_t>(size));
    }
}

void Vst2PresetWriter::writeBankPrograms(base::core::OutputStream& out)
{
    int32_t const programs = programCount();
    int32_t const numParams = paramCount();
    int32_t const currentProgram = static_cast<int32_t>(dispatch(effGetProgram));
    // The sum is made in 64 bits: 2 programs of 10 parameters give 152 + 2 * 92 = 336.
    writeHeader(out, sizeField(152 + programs * (52 + 4 * int64_t(numParams))), Vst2PresetFile::BANK_VALUES, 2,
                programField());
    out.writeInt32BE(currentProgram);
    uint8_t const reserved[Vst2PresetFile::BANK_RESERVED_SIZE] = {};
    out.writeBytes(reserved, sizeof(reserved));

    // With fewer than two programs there is nothing to switch, so the plug-in is left on its
    // current program and gets no begin or end call.
    bool const switching = programs >= 2;
    if (switching) {
        dispatch(effBeginSetProgram);
    }
    // The plug-in gets its own program back even when the stream fails.
    try {
        for (int32_t program = 0; program < programs; ++program) {
            if (switching) {
                // Must come before writeValues, which has no program argument and reads whichever
                // program is selected.
                dispatch(effSetProgram, 0, program);
            }
            writeHeader(out, sizeField(52 + 4 * int64_t(numParams)), Vst2PresetFile::PROGRAM_VALUES, 2, paramField());
            // Plug-ins write names longer than the interface allows: room to spare.
            char name[512] = {};
            dispatch(effGetProgramNameIndexed, program, 0, name);
            name[Vst2PresetFile::NAME_SIZE] = 0;
            // The whole fixed field is written, so a long name may fill it without a closing zero;
            // readBank supplies one.
            out.writeBytes(reinterpret_cast<uint8_t const*>(name), Vst2PresetFile::NAME_SIZE);
            writeValues(out);
        }
    } catch (...) {
        if (switching) {
            dispatch(effSetProgram, 0, currentProgram);
            dispatch(effEndSetProgram);
        }
        throw;
    }
    // The program is restored before the end call, in the same order as on the failure path.
    if (switching) {
        dispatch(effSetProgram, 0, currentProgram);
        dispatch(effEndSetProgram);
    }
}

void Vst2PresetWriter::writeBank(base::core::OutputStream& out)
{
    try {
        if (hasChunks(mEffect)) {
            writeBankChunk(out);
        } else {
            writeBankPrograms(out);
        }
    } catch (IOException const& e) {
        throw IOException(String(StringBuilder("Error saving vst2 preset: ").append(e.getMessage())));
    }
}

void Vst2PresetWriter::writeFile(String const& path)
{
    // Only .fxp saves a single program; any other ending saves a bank.
    bool const program = path.endsWith(String(".fxp"));
    try {
        FileReplacement::replace(path.getStdString(), [&](std::string const& temporary) {
            base::core::SmartPtr<base::core::OutputStream> out =
                base::core::FileOutputStream::create(String(temporary), false, nullptr, 4096);
            try {
                if (program) {
                    writeProgram(*out);
                } else {
                    writeBank(*out);
                }
            } catch (...) {
                // Closed before the exception leaves, so no open stream remains on the temporary
                // file.
                out->close();
                throw;
            }
            // Closing before the callback returns means the temporary file is fully written when
            // replace() carries on.
            out->close();
            return true;
        });
    } catch (IOException const&) {
        // An IOException keeps its own message. Other exceptions become an IOException with the
        // path when a program is saved, and pass unchanged for a bank.
        throw;
    } catch (...) {
        if (!program) {
            throw;
        }
        throw IOException(String(StringBuilder("Error saving vst2 preset : ").append(path)));
    }
}

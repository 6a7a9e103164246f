#pragma once
// Entries of a .mnd document file, read and written by one window, and the byte streams
// they go through. A document file is outside input: everything is checked before use.
#include "document/Document.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class TByteSink {
public:
    virtual ~TByteSink() = default;
    virtual bool Write(const void* data, size_t size) = 0;
};

class TByteSource {
public:
    virtual ~TByteSource() = default;
    virtual size_t Read(void* data, size_t size) = 0;   // fewer bytes at the end
    virtual bool AtEnd() const = 0;
};

class TMemorySink : public TByteSink {
public:
    bool Write(const void* data, size_t size) override;
    std::vector<uint8_t> Bytes;
};

class TMemorySource : public TByteSource {
public:
    explicit TMemorySource(const uint8_t* data, size_t size) : Data(data), Size(size) {}
    size_t Read(void* data, size_t size) override;
    bool AtEnd() const override { return Position >= Size; }

private:
    const uint8_t* Data;
    size_t Size;
    size_t Position = 0;
};

// A file replaced only when every byte has been written: a temporary file in the same
// folder, flushed, then renamed over the target. Errors carry the system's reason.
class TAtomicFileWriter : public TByteSink {
public:
    ~TAtomicFileWriter() override;          // abandons an uncommitted temporary file
    bool Open(const std::string& path, std::string& error);
    bool Write(const void* data, size_t size) override;
    bool Commit(std::string& error);        // flush, close, rename
    void Abandon();
    const std::string& WriteError() const { return Error; }

private:
    std::string Target, Temporary, Error;
    int Fd = -1;
};

class TFileSource : public TByteSource {
public:
    ~TFileSource() override;
    bool Open(const std::string& path, std::string& error);
    size_t Read(void* data, size_t size) override;
    bool AtEnd() const override;
    int64_t Size() const { return FileSize; }
    const std::string& ReadError() const { return Error; }

private:
    int Fd = -1;
    int64_t FileSize = 0;
    int64_t Position = 0;
    std::string Error;
};

// Where the window stands when it is saved (the window side measures it).
struct TWindowPlace {
    int16_t WinTop = 0;
    int16_t WinLeft = 0;
    uint8_t WinState = 0;   // 0 normal, 1 minimised (a maximised window is minimised first)
};

// Brings the record up to date and writes it, with every block unless condensed.
// `condensed` is BriefFiles, or true for a window whose image is not complete.
bool WriteDocEntry(TDocument& doc, bool condensed, const TWindowPlace& place, TByteSink& sink);

enum class TReadStatus {
    Ok,             // record (and chain unless condensed) in doc, histogram rebuilt
    NotRecognized,  // wrong magic: "File type Not Recognized!"
    Damaged,        // reason says what; nothing of the entry may be used
};
TReadStatus ReadDocEntry(TByteSource& source, TDocument& doc, std::string& reason);

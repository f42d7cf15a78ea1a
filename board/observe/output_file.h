// A file a run writes as it goes (a waveform, a trace): every write is
// checked, the first failure is kept as one line naming the file and the
// reason, nothing is written after it, and the close is checked too.
#ifndef BOARD_OUTPUT_FILE_H
#define BOARD_OUTPUT_FILE_H

#include <cstdio>
#include <string>

namespace board {

class OutputFile
{
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // `what` names the file in messages ("waveform file"). Throws
    // std::runtime_error when the file cannot be opened.
    void open(const std::string &path, const std::string &what);
    void line(const char *format, ...) __attribute__((format(printf, 2, 3)));
    void flush();
    void close();
    bool failed() const { return !error_.empty(); }
    // Why a write, a flush or the close failed ("" while all went well).
    const std::string &error() const { return error_; }

private:
    void fail(const char *doing);
    std::string path_, what_, error_;
    FILE *f_ = nullptr;
};

} // namespace board

#endif // BOARD_OUTPUT_FILE_H

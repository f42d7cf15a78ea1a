/*
 * Wraps a stdio stream so callers can print freely and check one stored error later. open throws,
 * while line, flush and close report through fail, and a non-empty error_ turns later lines and
 * flushes into no-ops.
 */
#include "output_file.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <stdexcept>

namespace board {

void OutputFile::open(const std::string &path, const std::string &what)
{
    path_ = path;
    what_ = what;
    f_ = std::fopen(path.c_str(), "w");
    if (!f_)
        throw std::runtime_error("cannot write the " + what_ + " '" + path_ + "': " + std::strerror(errno));
}

OutputFile::~OutputFile()
{
    if (f_)
        close();
}

void OutputFile::fail(const char *doing)
{
    if (error_.empty())
        error_ = std::string("cannot ") + doing + " the " + what_ + " '" + path_ + "': " + std::strerror(errno ? errno : EIO);
}

void OutputFile::line(const char *format, ...)
{
    if (!f_ || failed())
        return;
    // Cleared so that fail cannot report a stale code; a remaining 0 becomes EIO.
    errno = 0;
    va_list ap;
    va_start(ap, format);
    int n = std::vfprintf(f_, format, ap);
    va_end(ap);
    // A full buffer is written inside vfprintf; its failure shows here.
    if (n < 0 || std::ferror(f_))
        fail("write");
}

void OutputFile::flush()
{
    if (!f_ || failed())
        return;
    errno = 0;
    if (std::fflush(f_) != 0)
        fail("write");
}

void OutputFile::close()
{
    if (!f_)
        return;
    flush();
    // Runs even after a failed flush, so the stream is still released.
    errno = 0;
    if (std::fclose(f_) != 0)
        fail("close");
    f_ = nullptr;
}

} // namespace board

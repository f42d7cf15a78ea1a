// veltrane-board: runs an unmodified firmware image on the board.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "board.h"
#include "board_target.h"
#include "chip_options.h"
#include "server.h"
#include "trace.h"
#include "inject.h"
#include "session.h"
#include "text.h"

namespace {

// Turns a command line into a configured board, image and UART0 session, runs it, and returns the
// session's exit status to the shell. CLI11 fills plain local variables first; main then checks
// them against each other and converts them into the board's options and the session's options.
// The image is loaded once most of the checks have passed, and the board, the traces and the
// session are built on it in that order. Without a gdb port the session drives the run itself;
// with one, a gdb server drives the board and the session supplies pacing, quitting and the final
// report. Bad input is reported by exceptions that main catches at its end and maps to the usage
// status.
const char *const kFooter = R"(Examples:
  veltrane-board build/firmware/veltrane.elf
      UART0 on this terminal, in real time. Press Enter to capture; Ctrl-] quits.
  veltrane-board build/firmware/veltrane.elf --uart0 pty
      UART0 on a pseudo-terminal; open the printed path with picocom or screen.
  veltrane-board IMG --on-output 'sampling.\r\n' '\r' --until-output 'sampling.' --count 4 --stats s.json
      scripted: press Enter after every prompt, stop at the fourth prompt.

Byte strings take the escapes \r \n \t \e \b \0 \\ \xHH. Durations take s, ms, us, ns.

Input is held by the far end of the line until UART0's receiver is on, and then
sent at the line rate the program set.

Exit status:
  0  the stop condition was met (or, without one, the run ended normally)
  1  a time or instruction limit ended the run before the stop condition
  2  bad command line, unreadable or unsuitable image or file, or an output file
     (--stats, --vcd) that cannot be written
  3  the program faulted: stuck in a default or fault handler, locked up, or hit a breakpoint
  4  an access that no model implements, or a use of a register that is not modelled
  5  the program can make no further progress before the stop condition (it waits for
     input that will not come, or halted)
  6  the CPU emulator failed
  128+N  ended by signal N (130 for SIGINT, 143 for SIGTERM); the outputs are still written)";

// Ors one bit per name into a mask that sits above the eight data bits, so Session::input can pass
// it beside the byte. "fe,oe" gives 0x100 | 0x800 = 0x900; naming an error twice changes nothing.
// An empty field between two commas matches no name and throws.
uint16_t parseErrors(const std::string &list)
{
    uint16_t e = 0;
    std::stringstream in(list);
    std::string f;
    while (std::getline(in, f, ',')) {
        if (f == "fe" || f == "framing") e |= 0x100;
        else if (f == "pe" || f == "parity") e |= 0x200;
        else if (f == "be" || f == "break") e |= 0x400;
        else if (f == "oe" || f == "overrun") e |= 0x800;
        else throw std::invalid_argument("unknown receive error '" + f + "' (fe, pe, be, oe)");
    }
    // getline yields no field for an empty string, so the loop above never runs and the mask would
    // stay 0. Without this check "3=" would be accepted and flag nothing.
    if (list.empty())
        throw std::invalid_argument("no receive error named (fe, pe, be, oe)");
    return e;
}

// A value that is exactly one of this program's option names is almost
// always a forgotten argument before it ("--on-output PATTERN --count 3").
bool isOptionName(const CLI::App &app, const std::string &v)
{
    // CLI11 keeps the names without their dashes, so they are put back for the comparison. The
    // match is exact: "--count" is caught, while "--count=3" or a pattern that merely starts with
    // a dash is not.
    for (const CLI::Option *o : app.get_options()) {
        for (const std::string &l : o->get_lnames())
            if (v == "--" + l)
                return true;
        for (const std::string &c : o->get_snames())
            if (v == "-" + c)
                return true;
    }
    return false;
}

// A whole number of 1 or more, said in a few words (CLI11's own check
// prints the range of a double).
CLI::Validator positive()
{
    return CLI::Validator(
        [](std::string &v) -> std::string {
            // stoull stores here how many characters it took; comparing that with the length
            // refuses "12x", which it would otherwise read as 12.
            size_t used = 0;
            try {
                // stoull accepts a minus sign and wraps the value, so "-1" would become a huge
                // count; the sign is refused first. Text with no number and values beyond 64 bits
                // make stoull throw, and the empty catch lets both fall through to the message
                // below.
                if (!v.empty() && v[0] != '-' && std::stoull(v, &used) > 0 && used == v.size())
                    return "";
            } catch (const std::exception &) {
            }
            return "'" + v + "' is not a whole number of 1 or more";
        },
        "N>=1");
}

// The bytes of --input-file ('-': standard input), or a message naming the option.
std::string readInputFile(const std::string &path)
{
    // Standard input is borrowed, not opened, which is why the closes after reading are
    // conditional.
    int fd = path == "-" ? STDIN_FILENO : open(path.c_str(), O_RDONLY);
    struct stat st;
    // Either failure leaves its reason in errno: a failed open skips fstat through the short
    // circuit, so errno is still open's.
    if (fd < 0 || fstat(fd, &st) != 0)
        throw std::invalid_argument("--input-file '" + path + "': " + std::strerror(errno));
    // Opening a directory read-only succeeds and only the read would fail, so it is refused here
    // with a clearer message.
    if (S_ISDIR(st.st_mode)) {
        close(fd);
        throw std::invalid_argument("--input-file '" + path + "': is a directory");
    }
    std::string bytes;
    char buf[65536];
    for (;;) {
        // Reads until end of file rather than trusting st_size, which says nothing useful for a
        // pipe or a terminal. A short read is normal and just means another turn.
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // close may overwrite errno, so the read's error is saved before the descriptor is
            // released.
            int e = errno;
            if (fd != STDIN_FILENO)
                close(fd);
            throw std::invalid_argument("--input-file '" + path + "': " + std::strerror(e));
        }
        if (n == 0)
            break;
        bytes.append(buf, size_t(n));
    }
    if (fd != STDIN_FILENO)
        close(fd);
    return bytes;
}

} // namespace

int main(int argc, char **argv)
{
    CLI::App app{"veltrane-board: an LM3S811 board that runs veltrane firmware images unmodified.\n"
                 "The Cortex-M3 is our own engine (--engine unicorn for the reference); memory and peripherals are "
                 "modelled here."};
    app.footer(std::string(board::ChipOptions::help()) + "\n\n" + board::InjectOptions::help() + "\n\n" + kFooter);
    // uart0 starts with its default because capture_default_str copies the present value into the
    // help text; the assignment has to come before add_option.
    std::string image, uart0 = "stdio", vcd, stats, inputText, inputFile, inputAfter, inputDelay;
    std::string untilOutput, untilTime, ramDump;
    std::vector<std::string> rxErrors;
    board::ChipOptions chip;
    board::InjectOptions inject;
    std::vector<std::pair<std::string, std::string>> responses;
    // Zero in untilBytes and untilInstructions means the option was not given. positive() refuses
    // a 0 from the user, so the two cases cannot be confused.
    uint64_t count = 1, untilBytes = 0, untilInstructions = 0;
    uint32_t slice = 4096;
    bool realtime = false, fast = false, ignoreUnmodelled = false, noSkip = false, qemuLike = false;

    app.add_option("image", image, "firmware image: ELF, a raw .bin (loaded at address 0) or Intel .hex")->required();
    app.add_option("--uart0", uart0, "where UART0 goes: stdio, pty, tcp:PORT (127.0.0.1 only; 0 picks one), none")
        ->capture_default_str();
    app.add_flag("--realtime", realtime, "pace simulated time to the wall clock (the default on a terminal)");
    app.add_flag("--fast", fast, "run as fast as the host allows (the default off a terminal)");
    app.add_option("--input", inputText, "bytes to type into UART0 (escapes allowed)");
    app.add_option("--input-file", inputFile, "file whose bytes to type into UART0 ('-' for standard input)");
    app.add_option("--input-after", inputAfter, "hold the input until this text has appeared on UART0");
    app.add_option("--input-delay", inputDelay, "hold the input until this simulated time");
    // One or more values are taken in a single go, so several PATTERN BYTES pairs may follow one
    // --on-output. The pairing is checked after parsing.
    app.add_option("--on-output", responses, "PATTERN BYTES: each time PATTERN appears, type BYTES")->expected(1, -1);
    app.add_option("--rx-error", rxErrors, "N=FLAGS: flag the Nth byte typed (from 0) with fe,pe,be,oe");
    app.add_option("--until-output", untilOutput, "stop when this text has appeared on UART0");
    app.add_option("--count", count, "... this many times")->check(positive());
    app.add_option("--until-bytes", untilBytes, "stop after this many bytes out of UART0")->check(positive());
    app.add_option("--until-time", untilTime, "stop at this simulated time (a limit)");
    app.add_option("--until-instructions", untilInstructions, "stop after this many instructions (a limit)")
        ->check(positive());
    app.add_option("--vcd", vcd, "write PC5 and the UART0 lines as a VCD waveform");
    std::vector<std::string> vcdPins;
    app.add_option("--vcd-pins", vcdPins, "further GPIO pins in the waveform: PA0,PB3,... (z: floating, x: on its "
                                          "peripheral function)")->delimiter(',');
    app.add_option("--stats", stats, "write run statistics as JSON");
    app.add_option("--ram-dump", ramDump, "write the RAM's 8 KB as they are at the end of the run");
    chip.add(app);
    inject.add(app);
    app.add_flag("--ignore-unmodelled", ignoreUnmodelled,
                 "let unmodelled registers read 0 and drop stores to them (reported once each)");
    app.add_flag("--like-qemu", qemuLike,
                 "answer with peripheral clocks off and start with the UARTs set to 115200 8N1, as QEMU's "
                 "lm3s811evb does (for images written against QEMU)");
    std::string engine = "native", timing = "cycles";
    app.add_option("--engine", engine,
                   "the CPU: native (our own engine), unicorn (the reference), or lockstep (both, compared after "
                   "every instruction)")
        ->check(CLI::IsMember({"native", "unicorn", "lockstep"}))
        ->capture_default_str();
    app.add_option("--timing", timing,
                   "what an instruction costs: cycles (the Cortex-M3's own counts) or instructions (one cycle each)")
        ->check(CLI::IsMember({"cycles", "instructions"}))
        ->capture_default_str();
    // -1 stands for no debugger. The range check below keeps the user from entering it, and 0
    // remains usable as "pick a free port".
    int gdbPort = -1;
    bool gdbWait = false;
    std::string traceInstructions, traceFrom, traceTo, traceMmio;
    std::vector<std::string> traceFilter;
    app.add_option("--gdb", gdbPort, "serve gdb's remote protocol on 127.0.0.1:PORT (0 picks a free port, printed)")
        ->check(CLI::Range(0, 65535));
    app.add_flag("--gdb-wait", gdbWait, "hold the CPU at the reset vector until a debugger attaches and continues");
    app.add_option("--trace-instructions", traceInstructions,
                   "write each executed instruction (cycle, PC, symbol+offset, disassembly) to FILE");
    app.add_option("--trace-from", traceFrom, "... from this cycle or symbol on");
    app.add_option("--trace-to", traceTo, "... up to this cycle or symbol");
    app.add_option("--trace-mmio", traceMmio,
                   "write each register-block access from the CPU (cycle, PC, R/W, size, address, register, value) "
                   "to FILE");
    app.add_option("--trace-mmio-filter", traceFilter,
                   "... only these blocks (sysctl, gpioa ... gpioe, uart0 ... uart2, timer0 ... timer2, adc0, nvic, "
                   "systick)")->delimiter(',');
    app.add_flag("--no-fast-forward", noSkip, "execute waiting loops instruction by instruction");
    app.add_option("--slice", slice, "longest run of the core between checks by the host (results do not depend on it)")
        ->check(CLI::Range(1u, 1000000u))->capture_default_str();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // --help also arrives as a ParseError, with exit code 0. app.exit prints the help or the
        // error text; CLI11's own nonzero codes are folded into the single usage status, so that
        // they do not collide with the exit statuses listed in the footer.
        int r = app.exit(e);
        return r == 0 ? 0 : board::kExitUsage;
    }

    try {
        board::BoardOptions bo;
        chip.apply(bo);
        bo.ignoreUnmodelled = ignoreUnmodelled;
        bo.skipIdle = !noSkip;
        bo.qemuLike = qemuLike;
        bo.sliceInstructions = slice;
        // IsMember has already limited the text to three names, so the last branch is reached only
        // for "native".
        bo.engine = engine == "unicorn"    ? board::EngineKind::Unicorn
                    : engine == "lockstep" ? board::EngineKind::Lockstep
                                           : board::EngineKind::Native;
        bo.timing = timing == "instructions" ? board::engine::Timing::Instructions : board::engine::Timing::Cycles;
        if (bo.engine == board::EngineKind::Unicorn) {
            // Unicorn steps an instruction at a time and charges each one cycle
            // (board/engine/unicorn.cpp): that is its timing, and what --stats says.
            if (app.count("--timing") && timing == "cycles")
                throw std::invalid_argument("--timing cycles: --engine unicorn charges one cycle per instruction "
                                            "(--timing instructions, its default); cycle timing needs --engine "
                                            "native or lockstep");
            // The variable still holds its default "cycles" when --timing was not given, so the
            // timing chosen above has to be replaced here. app.count is what tells that default
            // from an explicit request, which is refused.
            bo.timing = board::engine::Timing::Instructions;
        }

        board::SessionOptions so;
        if (uart0 == "stdio") so.uart0 = board::Endpoint::Stdio;
        else if (uart0 == "pty") so.uart0 = board::Endpoint::Pty;
        else if (uart0 == "none") so.uart0 = board::Endpoint::None;
        else if (uart0.rfind("tcp:", 0) == 0) {
            so.uart0 = board::Endpoint::Tcp;
            // The text after the four characters of "tcp:" is the port, at most 65535. Port 0 lets
            // the listener choose, and Session prints the port it got.
            so.tcpPort = int(board::parseUnsigned(uart0.substr(4), 65535, "--uart0 tcp port"));
        } else {
            throw std::invalid_argument("--uart0 '" + uart0 + "': expected stdio, pty, tcp:PORT or none");
        }
        // A reference, so the lines below fill the script inside so. Session takes its options by
        // value, hence everything must be in place before the session is constructed.
        board::Script &sc = so.script;
        // Text from --input goes first and the file's bytes follow it. Only the text has its
        // escapes decoded; a backslash in the file is sent as it is.
        sc.input = board::unescape(inputText);
        if (!inputFile.empty())
            sc.input += readInputFile(inputFile);
        // Left unset when the option is absent, in which case Session counts the awaited text as
        // already seen and holds the input only for --input-delay, if given.
        if (app.count("--input-after")) sc.inputAfter = board::unescape(inputAfter);
        // Adds the option's name to the parser's message, since the parser sees only the value and
        // two options share it.
        auto duration = [](const std::string &option, const std::string &v) {
            try {
                return board::parseDuration(v);
            } catch (const std::invalid_argument &e) {
                throw std::invalid_argument(option + " " + e.what());
            }
        };
        if (app.count("--input-delay")) sc.inputDelayPs = duration("--input-delay", inputDelay);
        if (const CLI::Option *on = app.get_option("--on-output"); on->count()) {
            // CLI11 takes a value that looks like an option, and drops an odd one out.
            for (const std::string &v : on->results())
                if (isOptionName(app, v))
                    throw std::invalid_argument("--on-output: '" + v + "' is an option, not a PATTERN or BYTES; "
                                                "give both before it: --on-output PATTERN BYTES " + v + " ...");
            // With the values A B C there are three results, so C is the pattern left without
            // bytes and is the one named in the message.
            if (on->results().size() % 2)
                throw std::invalid_argument("--on-output takes PATTERN BYTES pairs; '" + on->results().back() +
                                            "' has no BYTES");
        }
        for (auto &[p, b] : responses) {
            // Session::output skips an empty pattern, so such a pair would silently never type
            // anything.
            if (p.empty())
                throw std::invalid_argument("--on-output: the pattern is empty");
            // Patterns are decoded too, because Session compares them with the raw bytes coming
            // out of UART0: the four typed characters \r\n have to become two bytes to match.
            sc.responses.emplace_back(board::unescape(p), board::unescape(b));
        }
        for (const std::string &r : rxErrors) {
            // Splits at the first '='. "3=fe,pe" flags the fourth byte typed, as the index counts
            // from 0, with 0x300. Entries with the same index add up, because Session::input ors
            // together those that match.
            auto eq = r.find('=');
            if (eq == std::string::npos)
                throw std::invalid_argument("--rx-error '" + r + "': expected N=FLAGS");
            try {
                sc.rxErrors.emplace_back(board::parseUnsigned(r.substr(0, eq), UINT64_MAX, "the index"),
                                         parseErrors(r.substr(eq + 1)));
            } catch (const std::invalid_argument &e) {
                throw std::invalid_argument("--rx-error '" + r + "': " + e.what());
            }
        }
        if (app.count("--until-output")) {
            sc.untilOutput = board::unescape(untilOutput);
            // An empty text is a suffix of whatever has been output, so each byte would count as
            // an occurrence and a count of 1 would end the run at the first byte.
            if (sc.untilOutput->empty())
                throw std::invalid_argument("--until-output: the pattern is empty");
        }
        if (app.count("--count") && !sc.untilOutput)
            throw std::invalid_argument("--count needs --until-output: it counts that text");
        // Passed on even without --count; the initial 1 then means the first occurrence ends the
        // run.
        sc.untilCount = count;
        // Copied only when nonzero, so that the optional stays empty otherwise. Session treats a
        // set value as a goal, which also changes the exit status when the program goes idle or
        // halts.
        if (untilBytes) sc.untilBytes = untilBytes;
        if (app.count("--until-time")) sc.untilPs = duration("--until-time", untilTime);
        if (untilInstructions) sc.untilInstructions = untilInstructions;
        so.vcdPath = vcd;
        for (const std::string &p : vcdPins) {
            std::pair<char, int> pin;
            try {
                pin = board::parsePin(p);
            } catch (const std::invalid_argument &e) {
                throw std::invalid_argument(std::string("--vcd-pins ") + e.what());
            }
            // One waveform variable a pin.
            if (pin == std::make_pair('C', 5))
                throw std::invalid_argument("--vcd-pins " + p + ": PC5 is always in the waveform");
            // Compares parsed pins against those already accepted. A repeated pin would get a
            // second waveform variable carrying the same levels.
            if (std::find(so.vcdPins.begin(), so.vcdPins.end(), pin) != so.vcdPins.end())
                throw std::invalid_argument("--vcd-pins " + p + ": the pin is named twice");
            // The position in this vector is the pin's index in the waveform: Session builds the
            // names and looks up the signals by it, so the order has to stay as it is from here
            // on.
            so.vcdPins.push_back(pin);
        }
        if (!so.vcdPins.empty() && vcd.empty())
            throw std::invalid_argument("--vcd-pins needs --vcd FILE");
        so.statsPath = stats;
        so.ramPath = ramDump;
        so.faults = inject.parse();
        // Raw mode needs a person at both ends and nothing scripted. With output redirected to a
        // file from a terminal this is false, and stdinInput below is false too because standard
        // input is a terminal, so the keyboard is not read. Piped input is still read alongside
        // --on-output, but not alongside --input, even an empty one.
        bool terminal = so.uart0 == board::Endpoint::Stdio && isatty(STDIN_FILENO) && isatty(STDOUT_FILENO) &&
                        inputText.empty() && inputFile.empty() && sc.responses.empty();
        so.rawTerminal = terminal;
        // Piped or redirected standard input is what the user types, unless
        // the input is scripted.
        so.stdinInput = so.uart0 == board::Endpoint::Stdio && !terminal && !isatty(STDIN_FILENO) &&
                        !app.count("--input") && inputFile.empty();
        // An explicit --realtime wins, then --fast; otherwise pacing is on where someone may be
        // watching live: a terminal, a pseudo-terminal or TCP. A pipe on stdio or --uart0 none
        // runs at full speed. Giving both flags is refused just below.
        so.realtime = realtime || (!fast && (terminal || so.uart0 == board::Endpoint::Pty ||
                                             so.uart0 == board::Endpoint::Tcp));
        if (realtime && fast)
            throw std::invalid_argument("--realtime and --fast exclude each other");

        // Loaded after the session options are checked, so a mistake in those is reported without
        // touching the image.
        board::Image img = board::loadImage(image, board::memoryMap());
        if (gdbWait && gdbPort < 0)
            throw std::invalid_argument("--gdb-wait needs --gdb PORT");
        // The bounds would have no effect without a trace file, so they are refused instead of
        // being ignored. The same goes for the filter below.
        if ((!traceFrom.empty() || !traceTo.empty()) && traceInstructions.empty())
            throw std::invalid_argument("--trace-from and --trace-to bound --trace-instructions FILE");
        if (!traceFilter.empty() && traceMmio.empty())
            throw std::invalid_argument("--trace-mmio-filter limits --trace-mmio FILE");
        // The image is moved into the board; img must not be read after this line.
        board::Board b(std::move(img), bo);
        // Declared before the session on purpose: locals are destroyed in reverse order, and the
        // session holds callbacks that refer to these two pointers.
        std::unique_ptr<board::debug::InstructionTrace> itrace;
        std::unique_ptr<board::debug::MmioTrace> mtrace;
        if (!traceInstructions.empty())
            itrace = std::make_unique<board::debug::InstructionTrace>(b, traceInstructions, traceFrom, traceTo);
        if (!traceMmio.empty())
            mtrace = std::make_unique<board::debug::MmioTrace>(b, traceMmio, traceFilter);
        // Registers the trace as one of the run's output files. Session looks at error() at each
        // boundary and ends the run once it is not empty, then calls close() and looks again in
        // finish, so a write that fails late still changes the exit status.
        if (itrace)
            so.outputs.push_back({[&]() -> const std::string & { return itrace->error(); }, [&] { itrace->close(); }});
        if (mtrace)
            so.outputs.push_back({[&]() -> const std::string & { return mtrace->error(); }, [&] { mtrace->close(); }});
        board::Session session(b, so);
        // run() is start, the board's own loop and finish. The gdb path below makes the same first
        // and last calls itself, with the server in place of the loop.
        if (gdbPort < 0)
            return session.run();

        // start sets the wall clock's base and catches the ending signals, so it has to precede
        // holdClock. The clock is held at once because the CPU does not run until the server lets
        // it; on release the base moves on by the time held, and pacing does not race to catch up.
        session.start();
        session.holdClock(true);
        board::debug::BoardTarget target(b, &session);
        // Uses the same mapping as a run without gdb, so the debugger sees the status the process
        // would return. The explanation is not needed here and is dropped.
        target.exitCode = [&](const board::RunEnd &e) {
            std::string why;
            return session.exitStatus(e, why);
        };
        target.statsText = [&] { return session.statsNow(); };
        // Each stop by the debugger freezes the pacing clock and each resume releases it.
        // Repeating the same state is harmless, as holdClock acts only on a change.
        target.onHold = [&](bool held) { session.holdClock(held); };
        board::debug::ServerOptions gso;
        gso.port = gdbPort;
        gso.wait = gdbWait;
        // More than a flag test: on a raw terminal quitAsked also polls the keyboard, so Ctrl-]
        // works while the CPU is held and Session's boundaries are not being reached.
        gso.quit = [&] { return session.quitAsked(); };
        gso.log = [](const std::string &line) { std::cerr << "veltrane-board: " << line << board::Session::eol(); };
        board::debug::GdbServer server(target, gso);
        // Prints the server's port rather than the requested one, which may have been 0. The line
        // ending comes from eol() because a raw terminal needs a carriage return as well.
        std::cerr << "veltrane-board: gdb on 127.0.0.1:" << server.port() << " (in gdb-multiarch: target remote :"
                  << server.port() << ")" << board::Session::eol() << std::flush;
        board::debug::Stop last = server.run();
        board::RunEnd end = target.lastEnd();
        // A quit can come while the CPU is held, when the target's last end describes some earlier
        // stop. endedByUser replaces it with a host end and records a signal, if there was one, so
        // that the status becomes 128 plus its number.
        if (server.quitted())
            end = session.endedByUser();
        (void)last;
        // Drains UART0, closes the traces and waveform, then writes the RAM dump and statistics,
        // and may turn the status into the usage one if an output file failed. Returning without
        // it would lose those outputs.
        return session.finish(end);
    } catch (const std::invalid_argument &e) {
        // Leaving the block destroyed the session, if it had been built, and its destructor put
        // the terminal back, so a plain newline is enough here.
        std::cerr << "veltrane-board: " << e.what() << "\n";
        return board::kExitUsage;
    } catch (const std::runtime_error &e) {
        // A separate handler is needed because invalid_argument derives from logic_error, not
        // runtime_error. This one receives failures of the host, such as an output file or
        // pseudo-terminal that cannot be opened.
        std::cerr << "veltrane-board: " << e.what() << "\n";
        return board::kExitUsage;
    }
}

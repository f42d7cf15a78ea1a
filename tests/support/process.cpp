/*
 * Starts the child with three pipes, then alternates between sending due input, testing the stop
 * condition and polling both output streams in short slices. The loop ends on the stop condition,
 * the time-out, a poll error or the closing of both streams. Afterwards the child is reaped if it
 * has ended, or its whole process group is killed, so no child is left when run() returns
 * normally.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace testsupport {

RunResult run(const RunOptions &opt)
{
    RunResult res;
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err)) {
        res.err = "pipe failed";
        return res;
    }
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // The child must drop its spare copies: holding in[1] itself would keep its standard input
        // from ever reaching end of file.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        std::vector<char *> args;
        for (const std::string &a : opt.argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // _exit skips the exit handlers and stdio buffers inherited from the test process. It is
        // reached only when execvp fails.
        _exit(127);
    }
    // Parent and child both set the group, so it exists whichever of them runs first.
    setpgid(pid, pid);
    close(in[0]);
    // While the parent held a write end, reading that pipe would never report end of file.
    close(out[1]);
    close(err[1]);
    // With the signal ignored, writing to a child that has closed its input returns an error
    // instead of ending the test process. The setting applies to the whole process and stays after
    // the run.
    signal(SIGPIPE, SIG_IGN);

    size_t nextInput = 0;
    bool outOpen = true, errOpen = true;
    auto lastSent = start;
    // Inputs go out strictly in order, so one that is not due holds back those behind it. The
    // delay counts from the previous send: with 200 ms, an input whose condition holds after 50 ms
    // waits another 150.
    auto sendReady = [&] {
        while (nextInput < opt.inputs.size() &&
               (!opt.inputs[nextInput].when || opt.inputs[nextInput].when(res.out)) &&
               std::chrono::steady_clock::now() - lastSent >= opt.inputs[nextInput].delay) {
            const std::string &b = opt.inputs[nextInput].bytes;
            size_t off = 0;
            while (off < b.size()) {
                ssize_t n = write(in[1], b.data() + off, b.size() - off);
                if (n <= 0)
                    break;
                off += static_cast<size_t>(n);
            }
            ++nextInput;
            lastSent = std::chrono::steady_clock::now();
        }
    };
    auto stop = [&] {
        return (opt.until && opt.until(res.out)) || (opt.untilBoth && opt.untilBoth(res.out, res.err));
    };
    const bool hasStop = opt.until || opt.untilBoth;
    sendReady();
    while (outOpen || errOpen) {
        sendReady();
        if (stop()) {
            res.done = true;
            break;
        }
        auto left = opt.timeout - std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - start);
        if (left.count() <= 0)
            break;
        // poll ignores a negative descriptor, which keeps a closed stream from waking the loop
        // again and again.
        pollfd fds[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}};
        // The wait is at most 100 ms so that delayed input and the time-out are noticed while the
        // child is silent. With 30 ms left it waits only 30.
        int r = poll(fds, 2, static_cast<int>(left.count() < 100 ? left.count() : 100));
        if (r < 0 && errno != EINTR)
            break;
        char buf[4096];
        if (fds[0].revents) {
            ssize_t n = read(out[0], buf, sizeof buf);
            if (n > 0) {
                res.out.append(buf, static_cast<size_t>(n));
                sendReady();
            } else {
                outOpen = false;
            }
        }
        if (fds[1].revents) {
            ssize_t n = read(err[0], buf, sizeof buf);
            if (n > 0)
                res.err.append(buf, static_cast<size_t>(n));
            else
                errOpen = false;
        }
    }
    // The final read may complete the condition just before both streams close, which ends the
    // loop without another test.
    if (hasStop && !res.done && stop())
        res.done = true;

    // A process whose output has closed is exiting; give it a moment.
    int status = 0;
    pid_t w = waitpid(pid, &status, WNOHANG);
    // Waits up to 100 times 10 ms, about a second, and only if both streams closed. After a stop
    // or time-out with a stream open, a running child is killed at once.
    for (int i = 0; w == 0 && !outOpen && !errOpen && i < 100; ++i) {
        usleep(10000);
        w = waitpid(pid, &status, WNOHANG);
    }
    if (w == pid) {
        res.exited = WIFEXITED(status);
        res.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    } else {
        // The negative pid addresses the whole group, including processes the child started. The
        // waitpid after it reaps the child.
        kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    // Without a stop condition, a normal exit counts as done whatever its status, so callers must
    // check status themselves.
    if (!hasStop && res.exited)
        res.done = true;
    close(in[1]);
    close(out[0]);
    close(err[0]);
    res.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return res;
}

} // namespace testsupport

// The board emulated in-process, as fast as the host allows: the dialogue
// runs inside the board's one run, on its UART0 bytes and its boundaries,
// in simulated time.
#include "board.h"
#include "sources.h"

namespace scope {

namespace {

constexpr double kPsPerSecond = 1e12;
constexpr unsigned kQuitEvery = 64;  // boundaries between looks at the user

class BoardSource : public Source, public board::Host
{
public:
    BoardSource(std::string image, const board::BoardOptions &options) : path_(std::move(image)), options_(options) {}
    std::string describe() const override { return "board " + path_; }
    const char *clock() const override { return "simulated"; }

    void open() override
    {
        try {
            image_ = board::loadImage(path_, board::memoryMap());
        } catch (const std::runtime_error &e) {
            throw OpenError(e.what());
        }
    }

    void run(CaptureSession &session, const Control &control) override
    {
        session_ = &session;
        control_ = &control;
        board::Board b(std::move(image_), options_);
        b.onUartByte = [this, &b](int n, uint8_t byte, uint64_t ps) {
            if (n != 0)
                return;
            char c = char(byte);
            session_->feed(std::string_view(&c, 1), double(ps) / kPsPerSecond);
            send(b);
            if (!session_->running())
                b.requestStop();
        };
        session.start(0);
        board::RunEnd e = b.run(*this);
        if (e.reason != board::EndReason::Host)
            session.failed(seconds(b), std::string("the board stopped: ") + e.message);
    }

    bool boundary(board::Board &b) override
    {
        session_->tick(seconds(b));
        send(b);
        if (++boundaries_ % kQuitEvery == 0 && control_->quit && control_->quit())
            session_->interrupted(seconds(b));
        return session_->running();
    }

    board::Cycle limit(board::Board &b) override
    {
        double d = session_->nextDeadline();
        board::Cycle c = b.cycleAtPs(uint64_t(std::max(0.0, d) * kPsPerSecond));
        return std::max(c, b.now() + 1);
    }

    // Every time the dialogue keeps is a deadline, and the bytes are
    // answered as they come, with a stop asked for when it ends.
    bool boundariesAtLimitsOnly() const override { return true; }

private:
    static double seconds(const board::Board &b) { return double(b.psAt(b.now())) / kPsPerSecond; }
    void send(board::Board &b)
    {
        for (char c : session_->takeSend())
            b.uart(0).send(uint8_t(c));
    }

    std::string path_;
    board::BoardOptions options_;
    board::Image image_;
    CaptureSession *session_ = nullptr;
    const Control *control_ = nullptr;
    uint64_t boundaries_ = 0;
};

} // namespace

std::unique_ptr<Source> boardSource(const std::string &image, const board::BoardOptions &options)
{
    return std::make_unique<BoardSource>(image, options);
}

} // namespace scope

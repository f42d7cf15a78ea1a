// The terminal while --live runs: the alternate screen, no echo, no line
// buffering, the cursor hidden; each frame redrawn in place; everything put
// back as it was when it ends, however it ends.
#ifndef SCOPE_LIVE_H
#define SCOPE_LIVE_H

#include <termios.h>

#include <string>
#include <vector>

namespace scope {

class LiveScreen
{
public:
    LiveScreen();
    ~LiveScreen();
    LiveScreen(const LiveScreen &) = delete;
    LiveScreen &operator=(const LiveScreen &) = delete;

    void draw(const std::vector<std::string> &lines);
    // A q (or Q) has been typed since the last look.
    bool quitTyped();

private:
    termios saved_{};
    bool restore_ = false;
    int lastCols_ = 0, lastRows_ = 0;
};

} // namespace scope

#endif // SCOPE_LIVE_H

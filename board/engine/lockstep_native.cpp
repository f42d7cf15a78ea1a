// The board's `--engine lockstep`: the native engine, checked at every
// instruction against Unicorn's. In a file of its own so that a program
// using only the general form does not need the native engine.
#include "lockstep.h"

namespace board::engine {

std::unique_ptr<Engine> makeLockstepEngine(Memory mem, Bus &bus, ExceptionPort &port)
{
    return makeLockstepEngine(mem, bus, port, makeNativeEngine, makeUnicornEngine);
}

} // namespace board::engine

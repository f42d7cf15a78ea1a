// A fresh register bus per test, and the comparison of recorded accesses
// with an expected sequence of steps.
#ifndef TESTS_SUPPORT_BUS_FIXTURE_H
#define TESTS_SUPPORT_BUS_FIXTURE_H

#include <gtest/gtest.h>

#include <vector>

#include "regbus.h"

using hostbus::Access;
using hostbus::E;
using hostbus::R;
using hostbus::W;

inline ::testing::AssertionResult SameAccesses(const std::vector<Access> &expected,
                                               const std::vector<Access> &actual)
{
    std::string diff = hostbus::mismatch(expected, actual);
    if (diff.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << diff;
}

class BusTest : public ::testing::Test
{
protected:
    hostbus::Bus bus;

    // The whole log since the last clear must equal `expected`, step by step.
    ::testing::AssertionResult accesses(const std::vector<Access> &expected)
    {
        return SameAccesses(expected, bus.log());
    }
};

#endif // TESTS_SUPPORT_BUS_FIXTURE_H

// The fixture starts the stand-in, reaches it and ends it by its pid.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>

#include "standin_fixture.hpp"

TEST(StandInFixture, StartsServesAndStopsByPid) {
  pid_t pid = -1;
  {
    standin::Cloud cloud;
    ASSERT_GT(cloud.port(), 0);
    pid = cloud.pid();
    const std::string token = cloud.token("fixture");
    EXPECT_FALSE(token.empty());
    const standin::Reply listed = cloud.send("GET", "/api/sync/", "");
    EXPECT_EQ(listed.status, 401);  // no bearer on this request
    ASSERT_EQ(cloud.requests().size(), 1u);
    EXPECT_EQ(cloud.requests()[0]["bearer"], "none");
  }
  // Reaped, so no process of that pid is left.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

#include "app/server/protocol.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quelb::server {
namespace {

// The page makes the same proofs for the same case
// (frontend/tests/session.test.ts); each side's differs from the other's.
TEST(SessionProof, IsTheHmacOfTheRoleAndBothNoncesUnderTheSecret) {
  std::string token;
  for (int i = 0; i < 4; ++i) token += "0123456789abcdef";
  const std::string client(64, 'c'), server(64, '5');
  EXPECT_EQ(session_proof(token, ProofRole::Program, client, server),
            "2e5b0e941134397180c30723b4f89d37ce264f000196e3b15bb087039ad44282");
  EXPECT_EQ(session_proof(token, ProofRole::Page, client, server),
            "6b5c507463136a67559a33120e7ef4d9227737ab6ae179fd8ccbb7a0d85cddd1");
}

}  // namespace
}  // namespace quelb::server

// Multicast tests that need real interfaces run in a network namespace
// the test makes (a veth pair, no outside network): the test program runs
// itself again inside it with a filter for the namespace cases.
#pragma once

#include <string>

// True inside the namespace made by RunInNetNamespace.
bool InNetNamespace();

// Addresses of the veth pair kVethSetup makes: v0 and its peer v1.
inline constexpr const char* kVethAddress = "10.77.0.1";
inline constexpr const char* kVethPeerAddress = "10.77.0.2";

// Shell commands that bring up lo and the veth pair v0 (10.77.0.1) - v1
// (10.77.0.2), route the multicast range out of v0 and let v1 take in
// datagrams sent from v0's local address (so a sender with multicast
// loop-back off still reaches a receiver joined on v1).
extern const char* const kVethSetup;

// Runs the cases matching `filter` inside a new namespace after `setup`
// (shell commands run there). Skips (fails under CI) when the namespace
// cannot be made; a failing case fails the calling test with its output.
void RunInNetNamespace(const std::string& setup, const std::string& filter);

// Answers of ffmpeg and ffprobe kept between the test processes of one
// build. Each test runs in a process of its own, and the tests of one
// parameterised suite make the same fixture over and over: every start of
// ffmpeg or ffprobe costs about half a second of processor time. An answer
// is found again only under a key made of the tool's own file (path, size,
// time), the command and the bytes of every file the command reads, so a
// changed input or tool never meets an old answer.
//
// The memo lives in the build folder (tool-memo/); QB_TOOL_MEMO_DIR names
// another folder, and set empty turns the memo off.
#pragma once

#include <string>
#include <vector>

// The key of a command reading `inputs` (the command names them by a
// placeholder, not by their paths); empty when the memo is off or an input
// cannot be read or is too large to be worth hashing.
std::string ToolMemoKey(const std::string& tool, const std::string& command,
                        const std::vector<std::string>& inputs = {});
// The bytes kept under `key`; false when there are none.
bool ToolMemoGet(const std::string& key, std::string* bytes);
// Keeps `bytes` under `key` (written aside, then renamed into place, so a
// process running at the same time reads the whole answer or none).
void ToolMemoPut(const std::string& key, const std::string& bytes);

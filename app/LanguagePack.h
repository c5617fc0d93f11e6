// Language packs: one data file per language, "QBRes_<language>.txt", that
// carries the product version it was made for and the translation table of
// the texts the code shows. A pack is looked up only by absolute path: in
// the program's folder, then in the share folder beside the executable.
//
// File layout: the first line is the pack's version information,
// "version=a,b,c,d" (four 16-bit numbers, the program's ProductVersion);
// the rest of the file is the translation text exactly as CTranslator
// parses it (optional "codepage=" line, then source, translation and "<#"
// lines).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CTranslator;

enum ELanguagePackResult
{
    LanguagePackOk = 0,
    LanguagePackNotFound = -1,     // no pack file in any folder
    LanguagePackNoVersion = -2,    // no readable version line
    LanguagePackWrongVersion = -3, // made for another version of the program
    LanguagePackUnreadable = -4,   // the file exists but cannot be read
};

// The text of a result as the program has always named it (English, never
// translated); empty for LanguagePackOk.
const char* LanguagePackResultText(int result);
// The same as this edition shows it: its languages come in packs, chosen
// in the "Settings" dialog.
std::string LanguagePackMessage(int result);

// Reads a pack's first line, "version=a,b,c,d", into the 64-bit product
// version; false when the line is not of that form.
bool ParseLanguagePackVersion(const std::string& line, uint64_t& version);

// True when the language needs no pack ("English" in any case, or empty).
bool IsDefaultLanguage(const std::string& language);

// Folders searched for packs, in order, each ending in "/".
std::vector<std::string> LanguagePackFolders();

// Finds the pack of `language` in `folders`, checks that it was made for
// `productVersion` (as CVersionInfo::GetProductVersionNumber gives it) and
// fills the translator from it. The translator is left untouched on any
// failure. Main thread.
int LoadLanguagePack(const std::string& language, uint64_t productVersion, const std::vector<std::string>& folders,
                     CTranslator& translator);

// The start-up step: loads the pack of `language` for this program into the
// process-wide translator; on failure logs and shows the message box
// (caption "ERROR", error icon, on top) and the program goes on in English.
int LoadLanguageLibrary(const std::string& language);

// Table and database copies between two links, and the text helpers the
// schema upkeep compares SQL texts with.
#pragma once

#include <string>

class CDBLink;

// The link is connected and the table has at least one column.
bool HasTable(CDBLink* link, const char* table);
// Copies one table (definition, rows and, when asked, its triggers) from
// source to destination inside one destination transaction; the
// destination's table is replaced. `condition` is an SQL expression
// choosing the rows (null for all); one that could end the statement is
// refused.
bool CopyTable(CDBLink* source, CDBLink* destination, const char* table, const char* condition,
               bool withTriggers);
// Copies every table with its rows, then every index, view and trigger.
bool CopyDatabase(CDBLink* source, CDBLink* destination);

// In place: A..Z become a..z.
void ToLower(std::string& text);
// Copies without leading or trailing characters of `set`.
std::string TrimLeft(const std::string& text, const char* set = " \t\n\r");
std::string TrimRight(const std::string& text, const char* set = " \t\n\r");
// An identifier as SQL text: kept as it is when it is a plain name that is
// no keyword, else in double quotes with inner quotes doubled.
std::string QuoteIdentifier(const std::string& name);

// What the audit-trail viewer shows of a file's audit data: the attribute
// rows (with the tags under one "Tag(s)" item) and the operations, with
// their labels translated and their times formatted by the caller.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CXAuditDataWrapper;

struct SAuditViewRow
{
    std::string label;
    std::string value;
    std::vector<SAuditViewRow> children;
};

struct SAuditViewOperation
{
    std::string time;
    std::string user;
    std::string operation;
};

struct SAuditView
{
    std::vector<SAuditViewRow> attributes; // the last one is "Tag(s)"
    std::vector<SAuditViewOperation> operations;
};

using AuditTimeText = std::function<std::string(int64_t unixSeconds)>;
using AuditTranslate = std::function<std::string(const std::string& text)>;

SAuditView BuildAuditView(const CXAuditDataWrapper& data, const AuditTimeText& timeText,
                          const AuditTranslate& translate);

// "Found %d record(s)", translated, with the number.
std::string FoundRecordsText(size_t count, const AuditTranslate& translate);

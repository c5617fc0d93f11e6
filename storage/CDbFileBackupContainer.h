// Backup container of a database control file ("fsdata.sdb"): a copy is
// good when the database opens and passes the engine's integrity check.
#pragma once

#include "storage/CBackupContainer.h"

class CDbFileBackupContainer : public CBackupContainer
{
public:
    explicit CDbFileBackupContainer(int engineVersion = 2) : m_engineVersion(engineVersion) {}
    bool Validate(const std::string& path, bool writable) override;

private:
    int m_engineVersion;
};

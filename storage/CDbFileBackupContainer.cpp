// Validation of a database copy by opening it and checking its integrity.
#include "storage/CDbFileBackupContainer.h"

#include "base/CLCLogger.h"
#include "db/CDBLocalLink.h"

bool CDbFileBackupContainer::Validate(const std::string& path, bool writable)
{
    CDBLocalLink link;
    if (!link.Open(path, !writable, 3000, m_engineVersion))
    {
        AppLog().Log(LogLevel::Error, "File integrity: database %s cannot be open!", path.c_str());
        return false;
    }
    // Opening alone does not prove the content sound, so the integrity check has the last word.
    const int check = link.CheckIntegrity(nullptr);
    // Closed before the result is looked at, so that no link holds the database when Resolve()
    // goes on to copy or delete it.
    link.Close();
    if (check != 0)
    {
        AppLog().Log(LogLevel::Error, "File integrity: database %s integrity check failed!", path.c_str());
        return false;
    }
    return true;
}

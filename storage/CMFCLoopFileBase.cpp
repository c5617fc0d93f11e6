// The common base of the loop-file views.
#include "storage/CMFCLoopFileBase.h"

// Refuses opening by name, writing and resizing, lets a flush succeed with nothing to do, and
// turns a password into the payload key of the derived views.
bool CMFCLoopFileBase::Open(const std::string&, uint32_t)
{
    return false;
}

int64_t CMFCLoopFileBase::Write(const void*, int64_t)
{
    return -1;
}

bool CMFCLoopFileBase::SetLength(int64_t)
{
    return false;
}

bool CMFCLoopFileBase::Flush()
{
    return true;
}

void CMFCLoopFileBase::SetPayloadKey(bool encrypt, const std::string& password)
{
    m_encrypt = encrypt && !password.empty();
    if (m_encrypt)
        RecPasswordKey(password, m_payloadKey);
}

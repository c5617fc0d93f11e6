/*
 * Gives back a picture's frame reference on destruction; blank pictures hold none.
 */
#include "receiver/RcvPicture.h"

RcvPicture::~RcvPicture()
{
    if (m_frame != nullptr)
        RcvReleaseFrame(m_frame);
}

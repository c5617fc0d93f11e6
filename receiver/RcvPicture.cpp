#include "receiver/RcvPicture.h"

RcvPicture::~RcvPicture()
{
    if (m_frame != nullptr)
        RcvReleaseFrame(m_frame);
}

// Stand-in until the loader binding lands: a picture without a frame
// releases nothing.
void RcvReleaseFrame(AVFrame*)
{
}

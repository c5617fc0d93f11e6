// The jog/shuttle control.
#include "controls/CJogCtrl.h"

#include "controls/JoyMath.h"

// Gives the compact joystick eight steps of one level each. The label lists are members because
// the base keeps only pointers to them.
CJogCtrl::CJogCtrl(CJoyBaseCallback* callback, QPixmap enabledKnob, QPixmap disabledKnob, QWidget* parent)
    : CHorzJoyMinimal(callback, std::move(enabledKnob), std::move(disabledKnob), parent)
{
    m_maximum = 8;
    m_steps = 8;
    m_labelMode = kTicksInSlot;
    m_flatFrame = true;
    JoyMath::JogLabels(kJogSpeedSteps, m_left, m_right);
    SetLabelLists(&m_left, &m_right);
}

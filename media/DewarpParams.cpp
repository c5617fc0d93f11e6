/*
 * Keeps a circle's centre and radius in step with the parameter text that carries them. Set and
 * Parse change the numbers and then call BuildText, so the text follows, while Get only reads.
 * Code that assigns the public number fields directly leaves the text as it was.
 */
#include "media/DewarpParams.h"

#include <cstdlib>
#include <strings.h>
#include <vector>

void DewarpParams::Get(int32_t* centerX, int32_t* centerY, int32_t* radius) const
{
    // A caller passes nullptr for a value it does not want.
    if (centerX != nullptr)
        *centerX = m_centerX;
    if (centerY != nullptr)
        *centerY = m_centerY;
    if (radius != nullptr)
        *radius = m_radius;
}

void DewarpParams::Set(int32_t centerX, int32_t centerY, int32_t radius)
{
    m_centerX = centerX;
    m_centerY = centerY;
    m_radius = radius;
    BuildText();
}

bool DewarpParams::Parse(const std::string& text)
{
    // Empty pieces between two separators are no tokens, as a tokenizer
    // that skips runs of delimiters gives them.
    std::vector<std::string> tokens;
    std::string current;
    for (char c : text)
    {
        if (c == ';' || c == ',' || c == '=')
        {
            if (!current.empty())
                tokens.push_back(std::move(current));
            current.clear();
        }
        else
        {
            current.push_back(c);
        }
    }
    if (!current.empty())
        tokens.push_back(std::move(current));

    bool any = false;
    // Tokens pair up by position, so the kind of separator does not matter: "Radius,40" reads as
    // "Radius=40". Names that do not occur keep their earlier value.
    for (size_t i = 0; i + 1 < tokens.size(); i += 2)
    {
        const char* name = tokens[i].c_str();
        // Integer conversion as atoi does it: leading blanks, a sign, digits;
        // anything else gives 0. Saturated rather than undefined on overflow.
        long long value = std::strtoll(tokens[i + 1].c_str(), nullptr, 10);
        int32_t v = value > INT32_MAX   ? INT32_MAX
                    : value < INT32_MIN ? INT32_MIN
                                        : static_cast<int32_t>(value);
        if (strcasecmp(name, "CenterX") == 0)
            m_centerX = v, any = true;
        else if (strcasecmp(name, "CenterY") == 0)
            m_centerY = v, any = true;
        else if (strcasecmp(name, "Radius") == 0)
            m_radius = v, any = true;
    }
    if (any)
        BuildText();
    return any;
}

void DewarpParams::BuildText()
{
    m_text.clear();
    // A 0 is left out but kUnset is written: Set(320, 0, -1) gives "CenterX=320;Radius=-1;", and
    // parsing that leaves the reader's own centre Y unchanged.
    if (m_centerX != 0)
        m_text += "CenterX=" + std::to_string(m_centerX) + ";";
    if (m_centerY != 0)
        m_text += "CenterY=" + std::to_string(m_centerY) + ";";
    if (m_radius != 0)
        m_text += "Radius=" + std::to_string(m_radius) + ";";
}

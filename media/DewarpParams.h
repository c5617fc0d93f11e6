// Where a fish-eye camera's circle lies in its picture: centre and radius in
// picture pixels, and the parameter text that carries them to the playback
// engine and into the settings database. The player window keeps one per
// display; the engine parses the text it is given the same way.
#pragma once

#include <cstdint>
#include <string>

struct DewarpParams
{
    static constexpr int32_t kUnset = -1;

    int32_t m_centerX = kUnset;
    int32_t m_centerY = kUnset;
    int32_t m_radius = kUnset;
    // "CenterX=%d;" "CenterY=%d;" "Radius=%d;" for the values that are not 0.
    std::string m_text;

    void Get(int32_t* centerX, int32_t* centerY, int32_t* radius) const;
    // Sets all three and rebuilds the text.
    void Set(int32_t centerX, int32_t centerY, int32_t radius);
    // Reads "name=value" pairs cut at ';', ',' and '='; CenterX, CenterY and
    // Radius in any letter case take their value as an integer, other names
    // are skipped, a trailing name without a value is ignored. When at least
    // one value was set the text is rebuilt; true then.
    bool Parse(const std::string& text);

private:
    void BuildText();
};

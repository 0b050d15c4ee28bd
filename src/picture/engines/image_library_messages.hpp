// The text engine's image library (Leptonica) writes its own warnings and errors
// to standard error ("Error in boxClipToRectangle: ...") whatever the engine's
// debug file says; on noisy pictures it does so for every page.
#pragma once

namespace lomarin::picture {

// Turns the image library's messages off for the whole process. Called where the
// text engine is set up; the first call does the work, later ones nothing.
void silence_image_library_messages();

}  // namespace lomarin::picture

// Build step: writes dlib's frontal-face model, as its deserializer reads it,
// to the file named by the first argument. dlib keeps the model compressed in
// its headers and spends about 0.4 s of CPU unpacking it each time it is asked
// for; the recognisers' program embeds it unpacked instead.
#include <dlib/image_processing/frontal_face_detector.h>

#include <fstream>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string model = dlib::get_serialized_frontal_faces();
  std::ofstream out(argv[1], std::ios::binary);
  out.write(model.data(), std::streamsize(model.size()));
  return out.good() ? 0 : 1;
}

/*
 * Turns a raw file into a WAV file by refusing what cannot be done, building the complete header
 * in memory and handing it to InPlaceFile for insertion. The plan's layout decides both the
 * whole-frame check and the frame count given to the header's chunks.
 */
#include "modes/insert.hpp"

#include "in_place.hpp"
#include "messages.hpp"
#include "modes/common.hpp"

namespace wavwrap {

int insert_header(const Options& options, HeaderPlan& plan, const char* path) {
  const Layout& layout = plan.layout();
  const SampleFormat& format = options.format;
  if (!format.is_stored()) {
    Line line;
    line << "Can't convert in place: " << format.name << " samples are converted to "
         << format.wav_form << "; write a new file instead";
    return refuse(line, k_exit_usage);
  }
  if (path == k_standard_stream) return refuse("Can't convert in place: not a regular file\n");
  auto file = InPlaceFile::open(path);
  if (!file) return fail_in_place(file.error(), path, 0);
  if (file->length() % layout.block_align() != 0)
    return refuse_partial_frame(file->length(), layout);
  const auto info = describe(file->fd());
  // Padded to the file's own alignment, since insertion works in whole blocks.
  const WavHeader header{
      .layout = layout,
      .data_length = file->length(),
      .aligned_to = file->alignment(),
      .chunks = plan.chunks(ended_before(info ? info->modified : 0, file->length(), layout),
                            file->length() / layout.block_align())};
  const HeaderBytes bytes = header.to_bytes();
  if (options.progress) start_progress(layout.byte_rate(), file->length());
  if (auto inserted = file->insert(bytes, options.sync); !inserted)
    return fail_in_place(inserted.error(), path, bytes.bytes().size());
  // Nothing was copied that could move the progress along, so it jumps to the full length in one
  // step.
  if (Progress* shown = progress()) shown->advance(file->length());
  return k_exit_success;
}

}  // namespace wavwrap

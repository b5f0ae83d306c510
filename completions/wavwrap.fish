# fish completion for wavwrap
#
# Options, format names after -f (from the tool's own --help, so that they
# never drift from what it accepts), channel layouts, metadata keys, rates,
# and file names elsewhere.

function __wavwrap_formats_from_help
    set -l tool (commandline -opc)[1]
    set -l on 0
    $tool --help 2>/dev/null | while read -l line
        if string match -q 'Formats*' -- $line
            set on 1
        else if test $on = 1; and string match -q -r '^  [a-z]' -- $line
            string replace -r '^  (\S+)\s+(.*?)\s{2,}.*$' '$1\t$2' -- $line
        end
    end
end

complete -c wavwrap -s a -l align -d 'Start the samples at a block boundary'
complete -c wavwrap -l bwf -d 'Write a Broadcast Wave bext chunk'
complete -c wavwrap -s c -l channels -x -a '1 2 3 4 6 8' -d 'Interleaved channels (I/Q pairs for I/Q formats)'
complete -c wavwrap -l channel-layout -x -d 'The speakers the channels are for' \
    -a 'mono stereo 2.1 3.0 3.0\(back\) 4.0 quad quad\(side\) 3.1 5.0 5.0\(side\) 4.1 5.1 5.1\(side\)
        6.0 6.0\(front\) hexagonal 6.1 6.1\(back\) 6.1\(front\) 7.0 7.0\(front\) 7.1 7.1\(wide\)
        7.1\(wide-side\) octagonal none'
complete -c wavwrap -s f -l format -x -a '(__wavwrap_formats_from_help)' -d 'How the samples are stored'
complete -c wavwrap -l frequency -x -d 'Centre frequency of an I/Q recording (137.1M)'
complete -c wavwrap -l fsync -d 'Flush the output to the disk before it is put in place'
complete -c wavwrap -l force -d 'Wrap INPUT even where it is a WAV file or encoded audio'
complete -c wavwrap -l guess -d 'Name the layout of each raw FILE from its bytes'
complete -c wavwrap -s h -l help -d 'Print the help and exit'
complete -c wavwrap -s i -l in-place -d 'Turn FILE itself into a WAV file, or back'
complete -c wavwrap -l info -d 'Say what each WAV file holds'
complete -c wavwrap -l json -d 'With --info: JSON for scripts'
complete -c wavwrap -s m -l meta -x -d 'A LIST/INFO tag, KEY=VALUE' \
    -a 'title= artist= album= comment= date= genre= copyright= source= software= engineer= keywords='
complete -c wavwrap -s o -l output -r -d 'With --repair: write a mended copy to FILE'
complete -c wavwrap -s p -l progress -d 'Report how far the run has got'
complete -c wavwrap -s r -l rate -x -a '8000 11025 16000 22050 32000 44100 48000 96000 192000 250k 1M 2.048M 2.4M' -d 'The rate, in place of RATE'
complete -c wavwrap -l repair -d 'Mend the sizes in each WAV file'
complete -c wavwrap -l sigmf -d 'With --unwrap -t: SigMF recordings'
complete -c wavwrap -l start -x -d 'When the recording began, YYYY-MM-DDTHH:MM:SS'
complete -c wavwrap -s t -l target-directory -x -a '(__fish_complete_directories)' -d 'Many inputs, each into DIR'
complete -c wavwrap -l unwrap -d 'The samples of a WAV file, back as raw'
complete -c wavwrap -l version -d 'Print the version and exit'

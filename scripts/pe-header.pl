#!/usr/bin/env perl
# The header of the Windows image, read and written where the linker has no
# switch for it.
#
#   pe-header.pl set EXE    marks EXE to run from the swap file when started
#                           from removable or network media, then writes
#                           the header's checksum again (after the link)
#   pe-header.pl check EXE  prints a FAIL line for each of: not a 32-bit
#                           (i386) image, an OS or subsystem version other
#                           than 4.0, a subsystem other than the console, a
#                           delay-load import directory, a flag of the two
#                           missing, a checksum that is not the image's, an
#                           executable section that is not a code section
#                           (code only, neither data nor writable); then a
#                           "header: " summary line
#
# The one reader of the image's headers for the image check
# (check-image.sh), which reads the rest through objdump.
#
# Started from a CD or a share whose medium goes away while the installer
# runs, the image's own pages would be gone when the wait returns: an
# in-page error, with no clean-up and no record. The loader copies an image
# so marked into the swap file first.
#
# Exit status: 0 when done (check: whatever it found), 2 on a usage error or
# a file that is no PE image.
use strict;
use warnings;

use constant {
  MACHINE_I386            => 0x014C,
  PE32_MAGIC              => 0x010B,
  SUBSYSTEM_WINDOWS_CUI   => 3,
  DELAY_IMPORT_ENTRY      => 13,
  REMOVABLE_RUN_FROM_SWAP => 0x0400,
  NET_RUN_FROM_SWAP       => 0x0800,
  SCN_CNT_CODE            => 0x00000020,
  SCN_CNT_INITIALIZED     => 0x00000040,
  SCN_CNT_UNINITIALIZED   => 0x00000080,
  SCN_MEM_EXECUTE         => 0x20000000,
  SCN_MEM_WRITE           => 0x80000000,
};

sub usage { print STDERR "usage: $0 set|check EXE\n"; exit 2 }

my ($mode, $exe) = @ARGV;
usage() unless @ARGV == 2 && ($mode eq 'set' || $mode eq 'check');

open(my $in, '<:raw', $exe) or do { print STDERR "$exe: $!\n"; exit 2 };
my $image = do { local $/; <$in> };
close $in;

sub fail_format { print STDERR "$exe: not a PE image ($_[0])\n"; exit 2 }
fail_format('too short') if length($image) < 0x40;
my $pe = unpack('V', substr($image, 0x3C, 4));
fail_format('no PE signature')
  if $pe + 24 > length($image) || substr($image, $pe, 4) ne "PE\0\0";
my $coff = $pe + 4;
my ($sections, $optionalSize) =
  (unpack('v', substr($image, $coff + 2, 2)),
   unpack('v', substr($image, $coff + 16, 2)));
my $characteristicsAt = $coff + 18;
my $optional = $coff + 20;
my $checksumAt = $optional + 64;
fail_format('header cut short') if $checksumAt + 4 > length($image);

# The loader's checksum: 16-bit words added with their carries folded back,
# the checksum field itself left out, then the file's length added.
sub checksum {
  my ($bytes) = @_;
  my $copy = $bytes;
  substr($copy, $checksumAt, 4) = "\0\0\0\0";
  $copy .= "\0" if length($copy) % 2;
  my $sum = 0;
  for my $word (unpack('v*', $copy)) {
    $sum += $word;
    $sum = ($sum & 0xFFFF) + ($sum >> 16);
  }
  $sum = ($sum & 0xFFFF) + ($sum >> 16);
  return ($sum + length($bytes)) & 0xFFFFFFFF;
}

my $wanted = REMOVABLE_RUN_FROM_SWAP | NET_RUN_FROM_SWAP;

if ($mode eq 'set') {
  my $flags = unpack('v', substr($image, $characteristicsAt, 2)) | $wanted;
  substr($image, $characteristicsAt, 2) = pack('v', $flags);
  substr($image, $checksumAt, 4) = pack('V', checksum($image));
  open(my $out, '>:raw', $exe) or do { print STDERR "$exe: $!\n"; exit 2 };
  print $out $image or exit 2;
  close $out or exit 2;
  exit 0;
}

fail_format('optional header cut short')
  if $optionalSize < 96 || $optional + $optionalSize > length($image);
my $machine = unpack('v', substr($image, $coff, 2));
my $magic = unpack('v', substr($image, $optional, 2));
printf "FAIL: not a 32-bit PE image (machine %04x, optional header %04x)\n",
  $machine, $magic
  unless $machine == MACHINE_I386 && $magic == PE32_MAGIC;
# NT 4.0 refuses an image marked for a later version.
my %version = (
  MajorOSystemVersion   => unpack('v', substr($image, $optional + 40, 2)),
  MinorOSystemVersion   => unpack('v', substr($image, $optional + 42, 2)),
  MajorSubsystemVersion => unpack('v', substr($image, $optional + 48, 2)),
  MinorSubsystemVersion => unpack('v', substr($image, $optional + 50, 2)),
);
for my $field (qw(MajorOSystemVersion MinorOSystemVersion
                  MajorSubsystemVersion MinorSubsystemVersion)) {
  my $want = $field =~ /^Major/ ? 4 : 0;
  print "FAIL: $field is $version{$field}, not $want\n"
    if $version{$field} != $want;
}
my $subsystem = unpack('v', substr($image, $optional + 68, 2));
print "FAIL: Subsystem is $subsystem, not 3 (Windows CUI, console)\n"
  if $subsystem != SUBSYSTEM_WINDOWS_CUI;
# A delay-load table, which objdump does not list with the imports.
my $directories = unpack('V', substr($image, $optional + 92, 4));
if ($directories > DELAY_IMPORT_ENTRY &&
    $optional + 96 + 8 * (DELAY_IMPORT_ENTRY + 1) <= $optional + $optionalSize) {
  my ($rva, $size) =
    unpack('VV', substr($image, $optional + 96 + 8 * DELAY_IMPORT_ENTRY, 8));
  printf "FAIL: delay-load import directory present (%08x %08x)\n", $rva, $size
    if $rva != 0 || $size != 0;
}

my $flags = unpack('v', substr($image, $characteristicsAt, 2));
print "FAIL: IMAGE_FILE_REMOVABLE_RUN_FROM_SWAP is not set\n"
  unless $flags & REMOVABLE_RUN_FROM_SWAP;
print "FAIL: IMAGE_FILE_NET_RUN_FROM_SWAP is not set\n"
  unless $flags & NET_RUN_FROM_SWAP;
my $stored = unpack('V', substr($image, $checksumAt, 4));
my $actual = checksum($image);
printf "FAIL: header checksum is %08x, the image's is %08x\n", $stored, $actual
  if $stored != $actual;

my $table = $optional + $optionalSize;
fail_format('section table cut short')
  if $table + 40 * $sections > length($image);
for my $i (0 .. $sections - 1) {
  my $header = substr($image, $table + 40 * $i, 40);
  (my $name = substr($header, 0, 8)) =~ s/\0.*//s;
  my $section = unpack('V', substr($header, 36, 4));
  next unless $section & SCN_MEM_EXECUTE;
  my $code = ($section & SCN_CNT_CODE) &&
    !($section & (SCN_CNT_INITIALIZED | SCN_CNT_UNINITIALIZED | SCN_MEM_WRITE));
  printf "FAIL: section %s is executable but not code only (flags %08x)\n",
    $name, $section unless $code;
}
printf "header: OS %d.%d, subsystem %d (%d.%d), characteristics %04x, checksum %08x\n",
  $version{MajorOSystemVersion}, $version{MinorOSystemVersion}, $subsystem,
  $version{MajorSubsystemVersion}, $version{MinorSubsystemVersion}, $flags,
  $stored;
exit 0;

/* Added to the linker's default script for a launcher image: the payload section comes last,
   behind the base relocations and page-aligned, so that the packer can fill it and set its size
   without moving anything the link placed (common/payload_section.h). */
SECTIONS
{
  .payload BLOCK(__section_alignment__) : { KEEP(*(.payload)) }
}
INSERT AFTER .reloc;

/* Places the payload section last in the image, page-aligned, behind the base relocations. */
SECTIONS
{
  .payload BLOCK(__section_alignment__) : { KEEP(*(.payload)) }
}
INSERT AFTER .reloc;

// Placeholder until the sounds are bundled.

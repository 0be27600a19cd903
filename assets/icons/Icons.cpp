// Placeholder until the icon set is bundled.

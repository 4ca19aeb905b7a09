// Placeholder so the unit builds before its first source lands.

import animate from "tailwindcss-animate";

const token = (name) => `hsl(var(--${name}) / <alpha-value>)`;

/** @type {import('tailwindcss').Config} */
export default {
  darkMode: "class",
  content: ["./index.html", "./src/**/*.{ts,tsx}"],
  theme: {
    extend: {
      colors: {
        background: token("background"),
        "on-surface": token("on-surface"),
        "on-surface-variant": token("on-surface-variant"),
        "text-heading": token("text-heading"),
        card: { DEFAULT: token("card"), foreground: token("card-foreground") },
        primary: {
          DEFAULT: token("primary"),
          foreground: token("primary-foreground"),
          hover: token("primary-hover"),
          fixed: token("primary-fixed"),
        },
        "accent-foreground": token("accent-foreground"),
        "surface-container": {
          lowest: token("surface-container-lowest"),
          low: token("surface-container-low"),
          DEFAULT: token("surface-container"),
          high: token("surface-container-high"),
          highest: token("surface-container-highest"),
        },
        muted: { DEFAULT: token("muted"), foreground: token("muted-foreground") },
        border: token("border"),
        outline: token("outline"),
        ring: token("ring"),
        success: token("success"),
        warning: {
          DEFAULT: token("warning"),
          foreground: token("warning-foreground"),
          container: token("warning-container"),
        },
        destructive: { DEFAULT: token("destructive"), foreground: token("destructive-foreground") },
        info: token("info"),
        sidebar: {
          DEFAULT: token("sidebar-background"),
          foreground: token("sidebar-foreground"),
          accent: token("sidebar-accent"),
        },
        navy: "#101C3F",
        violet: "#7458FD",
      },
      borderColor: { DEFAULT: "hsl(var(--border))" },
      borderRadius: {
        lg: "var(--radius)",
        md: "calc(var(--radius) - 2px)",
        sm: "calc(var(--radius) - 4px)",
        xl: "12px",
        "2xl": "16px",
      },
      boxShadow: { sm: "var(--shadow-sm)", md: "var(--shadow-md)" },
      fontFamily: {
        sans: ["Poppins", "ui-sans-serif", "system-ui", "sans-serif"],
        mono: ["'JetBrains Mono'", "ui-monospace", "SFMono-Regular", "monospace"],
      },
      keyframes: {
        "fade-in": { from: { opacity: "0" }, to: { opacity: "1" } },
        "slide-up": {
          from: { opacity: "0", transform: "translateY(6px)" },
          to: { opacity: "1", transform: "translateY(0)" },
        },
        "pulse-soft": { "0%, 100%": { opacity: "1" }, "50%": { opacity: ".55" } },
      },
      animation: {
        "fade-in": "fade-in 0.2s ease-out",
        "slide-up": "slide-up 0.25s ease-out",
        "pulse-soft": "pulse-soft 1.8s ease-in-out infinite",
      },
    },
  },
  plugins: [animate],
};

export default function LanScanPage() { return null; }
